// The Local Models page of the settings dialog: what this machine offers the
// CPU engine, the two switches, one card per local model, the storage prefix
// and the cache's total with the button that clears it.

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { LocalModelCard } from "./LocalModelCard";
import { LOCAL_MODELS, MB, type LocalModelEntry } from "./localCatalogue";
import {
  areLocalModelsEligible,
  getWebllmStoragePrefix,
  isForceLoadLocalModels,
  sanitizeWebllmStoragePrefix,
  setForceLoadLocalModels,
  setLocalModelsEligible,
  setWebllmStoragePrefix,
  webllmDatabaseNames,
} from "./localModelStorage";
import { localModelsRuntime, type LocalModelsRuntime } from "./localModelsRuntime";
import { CLEAR_ALL_BODY, PREFIX_WARNING, browserSupported } from "./localModelsText";

export interface LocalModelsTabProps {
  runtime?: Pick<LocalModelsRuntime, "service" | "manager" | "cache"> | null;
  models?: readonly LocalModelEntry[];
  confirm?: (question: string) => boolean;
  reload?: () => void;
  scope?: { WebAssembly?: unknown; Worker?: unknown; userAgent?: string };
}

const SECTION = "rounded-lg border border-rule-soft p-3";
const BUTTON = "rounded border border-rule px-2 py-1 text-xs text-text-strong hover:bg-card-muted disabled:opacity-50";

function Switch({ label, help, checked, onChange }: { label: string; help: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <div class="flex items-start gap-3 py-1">
      <button
        type="button"
        role="switch"
        aria-label={label}
        aria-checked={checked}
        class={`mt-0.5 h-4 w-7 rounded-full ${checked ? "bg-product" : "bg-rule"}`}
        onClick={() => onChange(!checked)}
      />
      <div>
        <p class="text-xs font-semibold text-text-strong">{label}</p>
        <p class="text-xs text-text-mute">{help}</p>
      </div>
    </div>
  );
}

function HardwarePanel({ scope }: { scope: NonNullable<LocalModelsTabProps["scope"]> }) {
  const checked = useSignal(false);
  useEffect(() => void (checked.value = true), []);
  if (!checked.value) return <p class="text-xs text-text-mute">Checking WebAssembly…</p>;
  const yes = (flag: boolean) => (flag ? "Yes" : "No");
  return (
    <section class={SECTION} aria-label="Hardware Compatibility">
      <h3 class="text-sm font-semibold text-text-strong">Hardware Compatibility</h3>
      <p class="text-xs text-text-mute">This build runs local models on the CPU, through WebAssembly in a worker.</p>
      <dl class="mt-1 grid grid-cols-2 gap-x-4 text-xs">
        <dt>WebAssembly supported</dt>
        <dd>{yes(Boolean(scope.WebAssembly))}</dd>
        <dt>Workers supported</dt>
        <dd>{yes(Boolean(scope.Worker))}</dd>
        <dt>Browser supported</dt>
        <dd>{yes(browserSupported(scope.userAgent ?? ""))}</dd>
      </dl>
    </section>
  );
}

export function LocalModelsTab({
  runtime = localModelsRuntime(),
  models = LOCAL_MODELS,
  confirm = (question) => window.confirm(question),
  reload = () => window.location.reload(),
  scope = { WebAssembly: globalThis.WebAssembly, Worker: globalThis.Worker, userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent },
}: LocalModelsTabProps) {
  const refreshCount = useSignal(0);
  const cached = useSignal<Record<string, boolean>>({});
  const totalBytes = useSignal(0);
  const resident = useSignal<string | null>(null);
  const eligible = useSignal(areLocalModelsEligible());
  const forceLoad = useSignal(isForceLoadLocalModels());
  const prefixInput = useSignal("");
  const clearing = useSignal(false);
  const currentPrefix = getWebllmStoragePrefix();

  const refresh = () => (refreshCount.value += 1);

  useEffect(() => {
    if (!runtime) return;
    let live = true;
    void (async () => {
      const next: Record<string, boolean> = {};
      for (const entry of models) next[entry.id] = entry.onnx ? await runtime.cache.isModelCached(entry.id).catch(() => false) : false;
      if (!live) return;
      cached.value = next;
      totalBytes.value = runtime.cache.getTotalCacheSize();
      resident.value = runtime.service.isModelLoaded() ? runtime.service.getCurrentModel() : null;
    })();
    return () => void (live = false);
  }, [refreshCount.value]);

  useEffect(() => {
    if (!runtime) return;
    return runtime.service.subscribeLocalModelEvents((event) => {
      if (event.type === "loaded" || event.type === "unloaded") refresh();
    });
  }, []);

  if (!runtime) return <p class="text-xs text-text-mute">The local engine has not started in this window.</p>;

  const sanitized = sanitizeWebllmStoragePrefix(prefixInput.value);
  const names = webllmDatabaseNames(currentPrefix);
  const preview = webllmDatabaseNames(sanitized);

  const clearAll = async () => {
    if (!confirm(`Clear ALL local model cache?\n\n${CLEAR_ALL_BODY}`)) return;
    clearing.value = true;
    try {
      await runtime.cache.hardResetWebLLM();
    } finally {
      clearing.value = false;
      refresh();
    }
  };

  return (
    <div class="flex flex-col gap-3">
      <HardwarePanel scope={scope} />

      <section class={SECTION} aria-label="Local model settings">
        <h3 class="text-sm font-semibold text-text-strong">Local model settings</h3>
        <p class="text-xs text-text-mute">Local models run entirely in your browser on WebGPU — no API key, no server.</p>
        <Switch
          label="Allow local models (WebLLM)"
          help="When off, local models are hidden from the model pickers and routing menus."
          checked={eligible.value}
          onChange={(on) => {
            setLocalModelsEligible(on);
            eligible.value = on;
          }}
        />
        <Switch
          label="Force-load local models (ignore shader-f16 gate)"
          help="Downgrades the WebGPU shader-f16 feature gate from fatal to a warning. Never bypasses a missing GPU or adapter."
          checked={forceLoad.value}
          onChange={(on) => {
            setForceLoadLocalModels(on);
            forceLoad.value = on;
          }}
        />
      </section>

      <section class={SECTION} aria-label="Models">
        <h3 class="text-sm font-semibold text-text-strong">Models</h3>
        <p class="text-xs text-text-mute">Download, load, unload, or delete each in-browser model. Loading a model swaps the single WebGPU engine slot.</p>
        {models.length === 0 ? (
          <p class="text-xs text-text-mute">No local models are registered.</p>
        ) : (
          <div class="mt-2 flex flex-col gap-2">
            {models.map((entry) => (
              <LocalModelCard
                key={entry.id}
                entry={entry}
                cached={cached.value[entry.id] === true}
                resident={resident.value === entry.id}
                refreshCount={refreshCount.value}
                service={runtime.service}
                manager={runtime.manager}
                cache={runtime.cache}
                confirm={confirm}
                onChanged={refresh}
              />
            ))}
          </div>
        )}
      </section>

      <section class={SECTION} aria-label="Storage location (IndexedDB prefix)">
        <h3 class="text-sm font-semibold text-text-strong">Storage location (IndexedDB prefix)</h3>
        <p class="text-xs text-text-mute">Isolate cached models under a custom IndexedDB prefix (per-profile caches). Changing this needs a reload.</p>
        <p class="mt-1 text-xs text-text-strong">Current databases</p>
        <ul class="font-mono text-[11px]">
          {Object.values(names).map((name) => (
            <li key={name}>{name}</li>
          ))}
        </ul>
        <label class="mt-1 block text-xs text-text-strong">
          New prefix
          <input
            class="ml-2 rounded border border-rule px-1 font-mono text-xs"
            placeholder="webllm"
            value={prefixInput.value}
            onInput={(event) => (prefixInput.value = event.currentTarget.value)}
          />
        </label>
        <p class="text-xs text-text-mute">{`Sanitized to ${sanitized}`}</p>
        {sanitized !== currentPrefix && (
          <>
            <p class="mt-1 text-xs text-text-strong">Preview databases</p>
            <ul class="font-mono text-[11px]">
              {Object.values(preview).map((name) => (
                <li key={name}>{name}</li>
              ))}
            </ul>
          </>
        )}
        <p class="mt-1 text-xs text-text-mute">{PREFIX_WARNING}</p>
        <button
          type="button"
          class={`${BUTTON} mt-1`}
          disabled={sanitized === currentPrefix}
          onClick={() => {
            if (!confirm(`Apply the new storage prefix and reload?\n\n${PREFIX_WARNING}`)) return;
            setWebllmStoragePrefix(sanitized);
            reload();
          }}
        >
          Apply & Reload
        </button>
      </section>

      <section class={SECTION} aria-label="Cache storage">
        <h3 class="text-sm font-semibold text-text-strong">Cache storage</h3>
        <p class="text-xs text-text-mute">Metadata-tracked total of downloaded model weights on this device.</p>
        <p class="mt-1 text-xs text-text-strong">
          Total local model cache <span class="font-mono">{`${(totalBytes.value / MB).toFixed(1)} MB`}</span>
        </p>
        <button type="button" class={`${BUTTON} mt-1`} disabled={clearing.value} onClick={() => void clearAll()}>
          {clearing.value ? "Clearing…" : "Clear all local model cache"}
        </button>
      </section>
    </div>
  );
}
