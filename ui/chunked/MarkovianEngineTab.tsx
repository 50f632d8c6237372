import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { getMarkovianConfig, setMarkovianConfig } from "./chunkedClient";
import { ConfigSliders, type SliderSpec } from "./ConfigSliders";
import { DEFAULT_MARKOVIAN_CONFIG, type MarkovianConfig } from "./types";

const SLIDERS: SliderSpec[] = [
  { field: "chunkSize", label: "Chunk size (tokens)" },
  { field: "maxChunks", label: "Max chunks" },
  { field: "carryoverTokens", label: "Carryover budget (tokens)" },
  { field: "overlapTokens", label: "Overlap (tokens)" },
];

/** Loads the settings and stores a change; the stored (clamped) record is what is shown. */
export function useMarkovianConfig() {
  const config = useSignal<MarkovianConfig>(DEFAULT_MARKOVIAN_CONFIG);
  const error = useSignal<string | null>(null);
  useEffect(() => {
    getMarkovianConfig()
      .then((stored) => (config.value = stored))
      .catch((e) => (error.value = e instanceof Error ? e.message : String(e)));
  }, []);
  const store = (partial: Partial<MarkovianConfig>) =>
    setMarkovianConfig(partial)
      .then((stored) => {
        config.value = stored;
        error.value = null;
      })
      .catch((e) => (error.value = e instanceof Error ? e.message : String(e)));
  return { config, error, store };
}

/** The settings dialog's engine tab. */
export function MarkovianEngineTab({ onOpenInspector }: { onOpenInspector?: () => void }) {
  const { config, error, store } = useMarkovianConfig();
  return (
    <section class="flex flex-col gap-3" data-testid="markovian-engine-tab">
      <h3 class="font-display text-sm font-semibold text-text-strong">Markovian engine</h3>
      <p class="text-[11px] text-text-mute">
        Long-form runs chunk their reasoning so each turn ships only a compressed carryover instead of the full history. These knobs
        control the chunk budget and carryover size.
      </p>
      <ConfigSliders config={config.value} sliders={SLIDERS} onChange={(partial) => void store(partial)} />
      {error.value && <p class="text-[11px] text-red-600">{error.value}</p>}
      <div class="flex gap-2">
        <button type="button" class="h-8 rounded-md border border-rule px-3 text-xs text-text-default hover:text-text-strong" onClick={() => void store(DEFAULT_MARKOVIAN_CONFIG)}>
          Reset to defaults
        </button>
        {onOpenInspector && (
          <button type="button" class="h-8 rounded-md bg-product px-3 font-display text-xs text-white" onClick={onOpenInspector}>
            Open chain inspector
          </button>
        )}
      </div>
    </section>
  );
}
