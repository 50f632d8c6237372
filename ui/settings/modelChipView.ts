// What a model chip shows for its role: the value's label, whether the route
// can run, and its hover text, worked out from the catalogue and routing.

import { isMixPolicy, INHERIT_WORKER, providerDisplayName, type AppMode, type Catalogue, type ModelInfo, type MixPolicy } from "./routingClient";

export interface ChipOptions {
  mode: AppMode;
  label?: string;
  applyAll?: boolean;
  allowInherit?: boolean;
}

export interface ChipView {
  text: string;
  healthy: boolean;
  /** The value is a plain model (not a mix, inherit, or a non-uniform "all"): it carries the check mark. */
  checkedModel: string | null;
  mix: MixPolicy | null;
  inherits: boolean;
  uniform: boolean;
  resolved: ModelInfo | undefined;
  title: string;
}

/** The names of a mix's rotation: the first four, then "+N more". */
export function rotationText(mix: MixPolicy, models: readonly ModelInfo[]): string {
  if (mix.rotation.length === 0) return "No keyed models in this tier yet.";
  const names = mix.rotation.map((id) => models.find((model) => model.id === id)?.name ?? id);
  const shown = names.slice(0, 4).join(" · ");
  return names.length > 4 ? `${shown} · +${names.length - 4} more` : shown;
}

export function chipView(catalogue: Catalogue, options: ChipOptions): ChipView {
  const { modeMap, resolved: resolvedMap, mixPolicies } = catalogue.routing;
  const value = modeMap[options.mode];
  const mix = isMixPolicy(value) ? (mixPolicies.find((policy) => policy.value === value) ?? null) : null;
  const inherits = Boolean(options.allowInherit) && value === INHERIT_WORKER;
  const resolved = resolvedMap[options.mode];
  const worker = resolvedMap.CODE_GEN;
  const uniform =
    modeMap.ARCHITECT === modeMap.CODE_GEN && (modeMap.MERGER === modeMap.CODE_GEN || modeMap.MERGER === INHERIT_WORKER);

  let text: string;
  let healthy: boolean;
  if (options.applyAll && !uniform) {
    text = "Per-role";
    healthy = true;
  } else if (mix) {
    text = mix.label;
    healthy = mix.available;
  } else if (inherits) {
    text = `Auto · ${worker?.name ?? ""}`;
    healthy = worker ? catalogue.available.has(worker.id) : false;
  } else {
    text = resolved?.name ?? value;
    healthy = resolved ? catalogue.available.has(resolved.id) : false;
  }

  const lines: string[] = [];
  const label = options.label;
  if (options.applyAll) {
    lines.push("Apply one model to planner, merger & workers at once.", `Currently: ${text}`);
  } else if (mix) {
    lines.push(`${label ? `${label} model · ` : ""}${text}`, `Rotates: ${rotationText(mix, catalogue.models)}`);
  } else if (inherits) {
    lines.push(`${label ? `${label} model` : "Model"} · follows the Workers route (${worker?.name ?? ""})`);
  } else {
    lines.push(`${label ? `${label} model` : "Model for zorne runs"} · ${text}`, `Provider: ${providerDisplayName(resolved?.provider ?? "")}`);
  }
  lines.push("Click to change");

  const checkedModel = mix || inherits || (options.applyAll && !uniform) ? null : (resolved?.id ?? null);
  return { text, healthy, checkedModel, mix, inherits, uniform, resolved, title: lines.join("\n") };
}

/** The popover's header hint when the chip names none: "Used for code gen runs". */
export function defaultHeaderHint(mode: AppMode): string {
  return `Used for ${mode.replace("_", " ").toLowerCase()} runs`;
}

const POPOVER_WIDTH = 288;
const EDGE_GAP = 8;

/** Which side the popover opens to: the asked side unless it would come within 8 px of an edge and the other fits. */
export function popoverSide(align: "left" | "right", chip: { left: number; right: number }, windowWidth: number): "left" | "right" {
  const fitsLeft = chip.left + POPOVER_WIDTH <= windowWidth - EDGE_GAP;
  const fitsRight = chip.right - POPOVER_WIDTH >= EDGE_GAP;
  if (align === "left") return !fitsLeft && fitsRight ? "right" : "left";
  return !fitsRight && fitsLeft ? "left" : "right";
}
