// Texts of the routing pickers: how a model option reads, the roles of the
// "Model routing" tab, and the messages of the "Set all modes to…" buttons.

import type { AppMode, ModelInfo } from "./routingClient";

export const ROUTING_ROLES: { role: AppMode; label: string; hint: string }[] = [
  { role: "CODE_GEN", label: "Code Generation", hint: "Default for quick code generation." },
  { role: "ARCHITECT", label: "Architect", hint: "Deeper reasoning, planning, and design." },
  { role: "RESEARCH", label: "Research", hint: "Multi-file analysis and synthesis." },
  { role: "MISSION", label: "Mission", hint: "Autonomous zorne/codebase missions." },
];

const roleLabel = (role: string) => ROUTING_ROLES.find((entry) => entry.role === role)?.label ?? role;

/** The tags of a model option. */
export function modelTags(model: ModelInfo): string[] {
  if (model.provider === "kestrivel") {
    const tags = [model.kestrivelClass ? `${model.kestrivelClass} class` : "detects class"];
    if (model.kestrivelAvailability && model.kestrivelAvailability !== "ready") tags.push(model.kestrivelAvailability);
    return tags;
  }
  const tags: string[] = [];
  if (model.isRuntimeMode) tags.push("Runtime Mode");
  if (model.isFree) tags.push("free");
  return tags;
}

/** "⊘ " when unavailable, the name, " · " tags, " — " context in thousands + "K". */
export function modelOptionText(model: ModelInfo, available: boolean): string {
  const tags = modelTags(model);
  return `${available ? "" : "⊘ "}${model.name}${tags.length ? ` · ${tags.join(" · ")}` : ""} — ${Math.round(model.contextWindow / 1000)}K`;
}

/** What a run does with the worker role's model unkeyed: the send refuses to start it. */
export const NO_KEY_WORKER =
  "No API key for this provider — runs will not start until you add one or pick a model you have a key for.";
/** What the other roles' calls do on an unkeyed model. */
export const NO_KEY_ROLE = "No API key for this provider — this role's calls fail with a missing-key error until you add one.";

/** Why the model chosen for `role` cannot run, or null when it can. */
export function unavailableReason(model: ModelInfo | undefined, available: boolean, role: AppMode): string | null {
  if (!model || available) return null;
  if (model.provider === "kestrivel")
    return (
      model.kestrivelWhy ??
      "Kestrivel Runtime cannot serve this class right now — seat a lane or activate a fleet, or pick a mode it reports as ready."
    );
  return role === "CODE_GEN" ? NO_KEY_WORKER : NO_KEY_ROLE;
}

/** "Label → model · Label → model" over the routed roles, naming models by name. */
export function routedSummary(assigned: Partial<Record<AppMode, string>>, models: readonly ModelInfo[], skipMerger: boolean): string {
  return Object.entries(assigned)
    .filter(([role]) => !(skipMerger && role === "MERGER"))
    .map(([role, id]) => `${roleLabel(role)} → ${models.find((model) => model.id === id)?.name ?? id}`)
    .join(" · ");
}
