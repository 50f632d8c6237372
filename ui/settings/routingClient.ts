// Typed calls of the core's model catalogue and role routing. Every routing
// change the core makes raises "quelt:model-routing-changed", which reaches
// the page as an event; pickers re-read on it.

import { core, onEvent } from "../foundation/native";

export type AppMode = "CODE_GEN" | "ARCHITECT" | "RESEARCH" | "MISSION" | "MERGER";

export interface ModelInfo {
  id: string;
  name: string;
  provider: string;
  contextWindow: number;
  isFree?: boolean;
  isRuntimeMode?: boolean;
  kestrivelClass?: string | null;
  kestrivelAvailability?: string;
  kestrivelWhy?: string;
}

export interface MixPolicy {
  value: string;
  label: string;
  available: boolean;
  rotation: string[];
}

export interface ModelFamily {
  id: string;
  label: string;
  available: boolean;
  pick: string | null;
}

export interface RoutingView {
  modeMap: Record<AppMode, string>;
  resolved: Record<AppMode, ModelInfo>;
  pristine: boolean;
  mixPolicies: MixPolicy[];
  families: ModelFamily[];
  picked?: ModelInfo;
  assigned?: Partial<Record<AppMode, string>>;
}

export const ROUTING_CHANGED = "quelt:model-routing-changed";
export const INHERIT_WORKER = "inherit:worker";
export const KESTRIVEL_FAMILY = "kestrivel";

/** Provider display names, in catalogue order. */
export const PROVIDER_DISPLAY: readonly [string, string][] = [
  ["kestrivel", "Kestrivel Runtime"],
  ["google", "Google"],
  ["openai", "OpenAI"],
  ["anthropic", "Anthropic"],
  ["opencode-go", "OpenCode Go"],
  ["openrouter", "OpenRouter"],
  ["openai-compatible", "Custom (OpenAI-compatible)"],
  ["webllm", "WebLLM (local)"],
];

export const DEFAULT_MODE_MAP: Record<AppMode, string> = {
  CODE_GEN: "gemini-3-flash-preview",
  ARCHITECT: "gemini-3.1-pro-preview",
  RESEARCH: "gemini-3.1-pro-preview",
  MISSION: "gemini-3-flash-preview",
  MERGER: INHERIT_WORKER,
};

export const providerDisplayName = (provider: string) => PROVIDER_DISPLAY.find(([id]) => id === provider)?.[1] ?? provider;
export const isMixPolicy = (value: string) => value.startsWith("mix:");

export interface Catalogue {
  routing: RoutingView;
  models: ModelInfo[];
  available: Set<string>;
}

/** The routing, every catalogue model and the ids of the available ones, read together. */
export async function readCatalogue(): Promise<Catalogue> {
  const [routing, models, available] = await Promise.all([
    core<RoutingView>("routing.get"),
    core<ModelInfo[]>("models.all"),
    core<ModelInfo[]>("models.available"),
  ]);
  return { routing, models, available: new Set(available.map((model) => model.id)) };
}

/** The models grouped by provider in catalogue order. */
export function groupByProvider(models: readonly ModelInfo[]): { provider: string; label: string; models: ModelInfo[] }[] {
  const groups = PROVIDER_DISPLAY.map(([provider, label]) => ({ provider, label, models: models.filter((model) => model.provider === provider) }));
  const known = new Set(PROVIDER_DISPLAY.map(([id]) => id));
  const others = models.filter((model) => !known.has(model.provider));
  for (const provider of [...new Set(others.map((model) => model.provider))])
    groups.push({ provider, label: provider, models: others.filter((model) => model.provider === provider) });
  return groups.filter((group) => group.models.length > 0);
}

export const setRoleModel = (role: AppMode, value: string) => core<RoutingView>("routing.set", { role, value });
export const resetRole = (role: AppMode) => core<RoutingView>("routing.reset", { role });
export const setAllRoles = (modelId: string) => core<RoutingView>("routing.setAll", { modelId });
export const setFamily = (familyId: string) => core<RoutingView>("routing.setFamily", { familyId });
export const setMixed = () => core<RoutingView>("routing.setMixed");
export const setKestrivelRouting = () => core<RoutingView>("routing.setKestrivel");
export const setProviderBest = (provider: string) => core<RoutingView>("routing.setProviderBest", { provider });

export const onRoutingChanged = (listener: () => void) => onEvent(ROUTING_CHANGED, listener);
