// The Local Models page of the settings dialog: what this machine offers the
// CPU engine and the model recommended for it, the switch that offers local
// models, one card per local model, the storage prefix, and the cache: the
// files fetched, the pieces left by unfinished downloads (which can be
// removed), and the button that clears it all.

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { LocalModelCard } from "./LocalModelCard";
import { LOCAL_MODELS, MB, localModelName, type LocalModelEntry } from "./localCatalogue";
import {
  areLocalModelsEligible,
  getWebllmStoragePrefix,
  sanitizeWebllmStoragePrefix,
  setLocalModelsEligible,
  setWebllmStoragePrefix,
  webllmDatabaseNames,
} from "./localModelStorage";
import { localModelsRuntime, type LocalModelsRuntime } from "./localModelsRuntime";
import { CLEAR_ALL_BODY, PREFIX_WARNING, browserSupported, recommendedLocalModel } from "./localModelsText";

export interface LocalModelsTabProps {
  runtime?: Pick<LocalModelsRuntime, "service" | "manager" | "cache"> | null;
  models?: readonly LocalModelEntry[];
  confirm?: (question: string) => boolean;
  reload?: () => void;
  scope?: { WebAssembly?: unknown; Worker?: unknown; userAgent?: string; cores?: number; memoryGB?: number | null };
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
  const recommended = recommendedLocalModel({ cores: scope.cores ?? 1, memoryGB: scope.memoryGB ?? null });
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
        <dt>CPU cores</dt>
        <dd>{scope.cores ?? "unknown"}</dd>
        <dt>Memory</dt>
        <dd>{scope.memoryGB ? `at least ${scope.memoryGB} GB` : "not reported by this web view"}</dd>
        <dt>Recommended model</dt>
        <dd>{recommended ? localModelName(recommended) : "none: this machine is small for the local models"}</dd>
      </dl>
    </section>
  );
}

export function LocalModelsTab({
  runtime = localModelsRuntime(),
  models = LOCAL_MODELS,
  confirm = (question) => window.confirm(question),
  reload = () => window.location.reload(),
  scope = {
    WebAssembly: globalThis.WebAssembly,
    Worker: globalThis.Worker,
    userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    cores: typeof navigator === "undefined" ? 1 : navigator.hardwareConcurrency,
    memoryGB: typeof navigator === "undefined" ? null : ((navigator as { deviceMemory?: number }).deviceMemory ?? null),
  },
}: LocalModelsTabProps) {
  const refreshCount = useSignal(0);
  const cached = useSignal<Record<string, boolean>>({});
  const totalBytes = useSignal(0);
  const resident = useSignal<string | null>(null);
  const eligible = useSignal(areLocalModelsEligible());
  const fetched = useSignal<Record<string, number | null>>({});
  const unfinished = useSignal({ count: 0, bytes: 0 });
  const removingPieces = useSignal(false);
  const prefixInput = useSignal("");
  const clearing = useSignal(false);
  const currentPrefix = getWebllmStoragePrefix();

  const refresh = () => (refreshCount.value += 1);

  useEffect(() => {
    if (!runtime) return;
    let live = true;
    void (async () => {
      const next: Record<string, boolean> = {};
      const sizes: Record<string, number | null> = {};
      for (const entry of models) {
        next[entry.id] = entry.onnx ? await runtime.cache.isModelCached(entry.id).catch(() => false) : false;
        sizes[entry.id] = next[entry.id] ? await runtime.cache.fetchedBytes(entry.id).catch(() => null) : null;
      }
      const pieces = await runtime.cache.unfinishedPieces().catch(() => ({ count: 0, bytes: 0 }));
      if (!live) return;
      cached.value = next;
      fetched.value = sizes;
      unfinished.value = pieces;
      totalBytes.value = models.reduce((sum, entry) => sum + (sizes[entry.id] ?? (next[entry.id] ? runtime.cache.getModelCacheSize(entry.id) : 0)), 0) + pieces.bytes;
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

  const removePieces = async () => {
    removingPieces.value = true;
    try {
      await runtime.cache.removeUnfinishedPieces();
    } catch (error) {
      console.error("[LocalModelsTab] removing unfinished pieces failed", error);
    } finally {
      removingPieces.value = false;
      refresh();
    }
  };

  return (
    <div class="flex flex-col gap-3">
      <HardwarePanel scope={scope} />

      <section class={SECTION} aria-label="Local model settings">
        <h3 class="text-sm font-semibold text-text-strong">Local model settings</h3>
        <p class="text-xs text-text-mute">Local models run on this machine's CPU, in a worker of this window — no API key, no server.</p>
        <Switch
          label="Allow local models (WebLLM)"
          help="When off, local models are hidden from the model pickers and routing menus."
          checked={eligible.value}
          onChange={(on) => {
            setLocalModelsEligible(on);
            eligible.value = on;
          }}
        />
      </section>

      <section class={SECTION} aria-label="Models">
        <h3 class="text-sm font-semibold text-text-strong">Models</h3>
        <p class="text-xs text-text-mute">Download, load, unload, or delete each local model. The engine holds one model at a time: the one held keeps answering while another's files are fetched, and is unloaded when the new one loads.</p>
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
                fetchedBytes={fetched.value[entry.id] ?? null}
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

      <section class={SECTION} aria-label="Storage location (cache prefix)">
        <h3 class="text-sm font-semibold text-text-strong">Storage location (cache prefix)</h3>
        <p class="text-xs text-text-mute">Keep downloaded models under a custom prefix of this window's cache storage (per-profile caches). Changing this needs a reload.</p>
        <p class="mt-1 text-xs text-text-strong">Current caches</p>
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
            <p class="mt-1 text-xs text-text-strong">Preview caches</p>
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
        <p class="text-xs text-text-mute">The files downloaded models fetched into this window's cache storage, with the pieces of unfinished downloads.</p>
        <p class="mt-1 text-xs text-text-strong">
          Total local model cache <span class="font-mono">{`${(totalBytes.value / MB).toFixed(1)} MB`}</span>
        </p>
        <p class="mt-1 text-xs text-text-strong">
          Pieces of unfinished downloads{" "}
          <span class="font-mono">{`${unfinished.value.count} (${(unfinished.value.bytes / MB).toFixed(1)} MB)`}</span>
        </p>
        <button
          type="button"
          class={`${BUTTON} mt-1`}
          disabled={removingPieces.value || unfinished.value.count === 0 || runtime.service.isInitializingModel()}
          onClick={() => void removePieces()}
        >
          {removingPieces.value ? "Removing…" : "Remove unfinished pieces"}
        </button>
        <button type="button" class={`${BUTTON} mt-1`} disabled={clearing.value} onClick={() => void clearAll()}>
          {clearing.value ? "Clearing…" : "Clear all local model cache"}
        </button>
      </section>
    </div>
  );
}
