// A small catalogue and routing store answering the core's routing methods
// the way the core does, for the settings and chip tests.

import { dispatchShellEvent } from "../../foundation/native";
import { ROUTING_CHANGED, type AppMode, type ModelInfo, type RoutingView } from "../routingClient";

export const MODELS: ModelInfo[] = [
  { id: "gemini-3.1-pro-preview", name: "Gemini 3.1 Pro", provider: "google", contextWindow: 1_048_576 },
  { id: "gemini-3-flash-preview", name: "Gemini 3 Flash", provider: "google", contextWindow: 1_048_576 },
  { id: "gpt-5.4", name: "GPT-5.4", provider: "openai", contextWindow: 400_000 },
  { id: "claude-sonnet-4-6", name: "Claude Sonnet 4.6", provider: "anthropic", contextWindow: 200_000 },
  { id: "kestrivel/code", name: "Kestrivel code", provider: "kestrivel", contextWindow: 32_000, isRuntimeMode: true, kestrivelClass: "code", kestrivelAvailability: "cold" },
];

const FAMILY_OF: Record<string, string> = { google: "gemini", openai: "gpt", anthropic: "claude", kestrivel: "kestrivel" };
const FAMILIES = [
  { id: "kestrivel", label: "Kestrivel" },
  { id: "gemini", label: "Gemini" },
  { id: "gpt", label: "OpenAI" },
  { id: "claude", label: "Claude" },
];

export class RoutingFake {
  modeMap: Record<AppMode, string> = {
    CODE_GEN: "gemini-3-flash-preview",
    ARCHITECT: "gemini-3.1-pro-preview",
    RESEARCH: "gemini-3.1-pro-preview",
    MISSION: "gemini-3-flash-preview",
    MERGER: "inherit:worker",
  };
  keyed = new Set<string>(["google"]);

  available(): ModelInfo[] {
    return MODELS.filter((model) => this.keyed.has(model.provider));
  }

  private resolve(value: string): ModelInfo {
    if (value === "inherit:worker") return this.resolve(this.modeMap.CODE_GEN);
    if (value.startsWith("mix:")) return this.available()[0] ?? MODELS[0]!;
    return MODELS.find((model) => model.id === value) ?? MODELS[0]!;
  }

  view(extra: Partial<RoutingView> = {}): RoutingView {
    const resolved = Object.fromEntries(Object.entries(this.modeMap).map(([mode, value]) => [mode, this.resolve(value)])) as Record<AppMode, ModelInfo>;
    const rotation = this.available().map((model) => model.id);
    const families = FAMILIES.map((family) => {
      const pick = this.available().find((model) => FAMILY_OF[model.provider] === family.id);
      return { ...family, available: Boolean(pick), pick: pick?.id ?? null };
    });
    return {
      modeMap: { ...this.modeMap },
      resolved,
      pristine: false,
      mixPolicies: [
        { value: "mix:premium", label: "Mixed · Premium", available: rotation.length >= 2, rotation },
        { value: "mix:fast", label: "Mixed · Fast", available: rotation.length >= 2, rotation },
      ],
      families,
      ...extra,
    };
  }

  /** Answers one core call; undefined when the method is not a routing one. A change is announced after the answer, as the core does. */
  answer(method: string, params: Record<string, unknown>): unknown {
    const answered = this.reply(method, params);
    if (method.startsWith("routing.") && method !== "routing.get") setTimeout(() => dispatchShellEvent({ event: ROUTING_CHANGED, data: {} }), 0);
    return answered;
  }

  private reply(method: string, params: Record<string, unknown>): unknown {
    switch (method) {
      case "routing.get":
        return this.view();
      case "models.all":
        return MODELS;
      case "models.available":
        return this.available();
      case "routing.set":
        this.modeMap[params.role as AppMode] = String(params.value);
        return this.view();
      case "routing.setAll":
        for (const mode of Object.keys(this.modeMap) as AppMode[]) this.modeMap[mode] = String(params.modelId);
        return this.view();
      case "routing.setProviderBest": {
        const best = this.available().find((model) => model.provider === params.provider)!;
        for (const mode of Object.keys(this.modeMap) as AppMode[]) this.modeMap[mode] = best.id;
        return this.view({ picked: best });
      }
      default:
        return undefined;
    }
  }
}
