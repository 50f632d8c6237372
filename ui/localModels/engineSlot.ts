// The one local engine slot: loading and swapping its model, with a pre-flight
// of what the CPU engine needs, progress reports and recovery from damaged
// caches. A new model's files are fetched while the model held keeps
// answering; that model is unloaded only when the new one is ready to load,
// and is loaded again when that load fails. Page thread only.

import type { EngineLoadTarget, LocalEngine } from "./localEngine";
import { engineModelRecords, localModelEntry, localModelName, totalBytesOf, type LocalModelEntry } from "./localCatalogue";
import { isDiscoveredLocalModelId, setResidentLocalModelId, webllmDatabaseNames } from "./localModelStorage";
import { parseLoadError } from "./webllmCache";
import { CANCELLED_TEXT, describeError, LocalEngineError, NOT_LOADED_TEXT, type LocalModelEvent, type LocalModelProgress, type WebllmServiceDeps } from "./engineServiceTypes";

const LOAD_RETRIES = 3;
/** A file that fails its checksum is fetched anew once; damage that repeats is the hub's. */
const CHECKSUM_RETRIES = 1;

/** What the CPU engine needs of the page: WebAssembly and workers; and a model whose export runs here. */
export function wasmPreflight(entry: LocalModelEntry | undefined, id: string, scope: { WebAssembly?: unknown; Worker?: unknown }): void {
  if (!scope.WebAssembly) {
    throw new LocalEngineError("load_failed", "WebAssembly is not available in this page, so local models cannot run. Switch to a cloud model.");
  }
  if (!scope.Worker) throw new LocalEngineError("load_failed", "This page cannot run workers, so local models cannot run. Switch to a cloud model.");
  if (entry && !entry.onnx) throw new LocalEngineError("load_failed", `${entry.name}: ${entry.unavailableReason ?? "Not available on this machine."}`);
  if (!entry) throw new LocalEngineError("load_failed", `Model "${id}" has no ONNX export this engine can run.`);
}

/** What the slot needs of the service around it. */
export interface EngineSlotHost {
  /** Runs `work` under the engine lock, in arrival order. */
  runExclusive<T>(work: () => Promise<T>): Promise<T>;
  emit(event: LocalModelEvent): void;
  isGenerating(): boolean;
  /** Stops the generation in flight, so that its model can leave. */
  interruptGeneration(): Promise<void>;
  /** Forgets the conversation kept across calls: its model leaves. */
  endSession(): void;
  /** A model was made resident. */
  modelLoaded(): void;
}

export class EngineSlot {
  private residentEngine: LocalEngine | null = null;
  private currentModel: string | null = null;
  private loading = false;
  private inFlight: { modelId: string; done: Promise<void> } | null = null;
  private loadChain: Promise<unknown> = Promise.resolve();
  private alignmentChecked = false;
  private progressMark: { at: number; progress: number } | null = null;
  private loadingModel: string | null = null;
  private loadingEngine: LocalEngine | null = null;
  private loadCancelled = false;

  constructor(
    private readonly deps: WebllmServiceDeps,
    private readonly host: EngineSlotHost,
  ) {}

  /** The engine holding the resident model, if any. */
  get engine(): LocalEngine | null {
    return this.residentEngine;
  }
  get modelId(): string | null {
    return this.currentModel;
  }
  isLoading(): boolean {
    return this.loading;
  }

  /** Makes `modelId` resident; a request for the model being loaded joins that load, others wait their turn. */
  async initializeModel(modelId: string, onProgress?: (progress: LocalModelProgress) => void): Promise<void> {
    if (this.residentEngine && this.currentModel === modelId && !this.loading) {
      this.reportReady(modelId, onProgress);
      this.host.emit({ type: "loaded", modelId });
      return;
    }
    if (this.inFlight?.modelId === modelId) {
      onProgress?.({ modelId, status: "loading", progress: 0, text: "Joining in-flight load…", cached: false });
      return this.inFlight.done;
    }
    const done = this.loadChain.then(() => this.load(modelId, onProgress));
    this.loadChain = done.catch(() => undefined);
    const entry = { modelId, done };
    this.inFlight = entry;
    try {
      await done;
    } finally {
      if (this.inFlight === entry) this.inFlight = null;
    }
  }

  private reportReady(modelId: string, onProgress?: (progress: LocalModelProgress) => void): void {
    onProgress?.({ modelId, status: "ready", progress: 1, text: "Ready", cached: true });
  }

  /** Once per page: the registry's local ids against the engine's records, each difference logged. */
  private async checkAlignment(): Promise<void> {
    if (this.alignmentChecked) return;
    this.alignmentChecked = true;
    let registryIds: string[];
    try {
      registryIds = await this.deps.registryIds();
    } catch (error) {
      console.warn("[webllmService] the registry's local models could not be read; their engine records were not checked", error);
      return;
    }
    const engineIds = new Set(engineModelRecords(this.deps.hub()).map((record) => record.model_id));
    const registry = new Set(registryIds);
    for (const id of registry) if (!engineIds.has(id)) console.error(`[webllmService] registry model "${id}" has no engine record; loading it would fail`);
    for (const id of engineIds) if (!registry.has(id)) console.warn(`[webllmService] engine model "${id}" is not in the registry; it is hidden from every picker`);
  }

  private progressOf(modelId: string, report: { progress: number; text: string }, total: number, started: number): LocalModelProgress {
    const now = this.deps.now();
    const progress = Math.max(0, Math.min(1, report.progress));
    let speed = "0 MB/s";
    let remaining = 0;
    const mark = this.progressMark;
    if (mark && now - mark.at > 500 && progress > mark.progress) {
      const bytesPerSecond = ((progress - mark.progress) * total) / ((now - mark.at) / 1000);
      speed = `${(bytesPerSecond / 1_048_576).toFixed(2)} MB/s`;
      remaining = Math.ceil(((1 - progress) * total) / bytesPerSecond);
      this.progressMark = { at: now, progress };
    } else if (!mark) {
      this.progressMark = { at: now, progress };
    }
    return {
      modelId,
      status: progress >= 1 ? "ready" : "downloading",
      progress,
      text: report.text,
      cached: false,
      downloadedBytes: Math.floor(progress * total),
      totalBytes: total,
      downloadSpeed: speed,
      estimatedTimeRemaining: remaining,
      loadStartTime: started,
      statusMessage: report.text,
    };
  }

  private async load(modelId: string, onProgress?: (progress: LocalModelProgress) => void): Promise<void> {
    if (this.residentEngine && this.currentModel === modelId) {
      this.reportReady(modelId, onProgress);
      this.host.emit({ type: "loaded", modelId });
      return;
    }
    void this.checkAlignment();
    const known = localModelEntry(modelId);
    if (known && !known.onnx) throw new LocalEngineError("load_failed", `${known.name}: ${known.unavailableReason ?? "Not available on this machine."}`);
    if (!isDiscoveredLocalModelId(modelId)) {
      throw new LocalEngineError("load_failed", `Model "${modelId}" is not in appConfig.model_list and cannot be loaded.`);
    }
    const entry = localModelEntry(modelId);
    this.loading = true;
    this.loadingModel = modelId;
    this.loadCancelled = false;
    try {
      wasmPreflight(entry, modelId, this.deps.scope);
      if (entry!.vramMB > 4096) console.warn(`[webllmService] ${entry!.name} may need more memory than the engine can address`);
      const total = totalBytesOf(modelId);
      const started = this.deps.now();
      this.progressMark = null;
      const target = this.targetOf(modelId, entry!, total);
      const report = (progress: { progress: number; text: string }) => {
        try {
          onProgress?.(this.progressOf(modelId, progress, total, started));
        } catch (error) {
          this.host.emit({ type: "progress_stalled", modelId, message: describeError(error) });
        }
      };
      // The files come first, while the model held now keeps answering; only a model ready to load takes its place.
      const fetcher = await this.attempts(modelId, (engine) => (engine.fetchFiles ? engine.fetchFiles(target, report) : Promise.resolve()));
      await fetcher.unload().catch(() => undefined);
      // Cancelled while the files came: the model held stays where it is.
      if (this.loadCancelled) throw new LocalEngineError("load_failed", CANCELLED_TEXT, { modelId });
      const previous = this.currentModel;
      await this.swapOut();
      try {
        const loaded = await this.attempts(modelId, (engine) => engine.load(target, report));
        // The engine's last phase, loading the fetched files, cannot stop midway: a cancel that came meanwhile undoes it.
        if (this.loadCancelled) {
          await loaded.unload().catch(() => undefined);
          throw new LocalEngineError("load_failed", CANCELLED_TEXT, { modelId });
        }
        this.residentEngine = loaded;
      } catch (error) {
        if (previous) await this.restore(previous);
        throw error;
      }
      this.currentModel = modelId;
      setResidentLocalModelId(modelId);
      this.host.modelLoaded();
      this.deps.cache.updateCacheInfo(modelId, total, true);
    } finally {
      this.loading = false;
      this.loadingModel = null;
      this.loadingEngine = null;
    }
    this.host.emit({ type: "loaded", modelId });
  }

  private targetOf(modelId: string, entry: LocalModelEntry, expectedBytes: number): EngineLoadTarget {
    const names = webllmDatabaseNames(this.deps.prefix());
    return { modelId, onnx: entry.onnx!, hub: this.deps.hub(), cacheName: names.model, listingsCacheName: names.config, expectedBytes };
  }

  /** Unloads the model held (interrupting a call in flight) so that another can load. */
  private async swapOut(): Promise<void> {
    if (!this.residentEngine) return;
    const previous = this.currentModel;
    if (this.host.isGenerating()) await this.host.interruptGeneration();
    await this.release("[webllmService] unload during swap failed");
    if (previous) this.host.emit({ type: "unloaded", modelId: previous });
  }

  /** Under the engine lock: ends the session and unloads the model held; a failed unload is logged with `failure`. */
  private async release(failure: string): Promise<void> {
    await this.host.runExclusive(async () => {
      this.host.endSession();
      try {
        await this.residentEngine?.unload();
      } catch (error) {
        console.error(failure, error);
      }
      this.residentEngine = null;
      this.currentModel = null;
      setResidentLocalModelId(null);
    });
  }

  /** Loads again the model a failed swap unloaded; its files are in the cache. A failure is reported. */
  private async restore(previous: string): Promise<void> {
    const entry = localModelEntry(previous);
    try {
      if (!entry?.onnx) throw new Error(`Model "${previous}" has no export this engine can run.`);
      this.loadCancelled = false;
      const engine = this.deps.createEngine();
      await engine.load(this.targetOf(previous, entry, totalBytesOf(previous)), () => undefined);
      this.residentEngine = engine;
      this.currentModel = previous;
      setResidentLocalModelId(previous);
      this.host.emit({ type: "loaded", modelId: previous });
    } catch (error) {
      console.error("[webllmService] restoring the earlier model failed", error);
      this.host.emit({ type: "restore_failed", modelId: previous, message: describeError(error) });
    }
  }

  /** Runs `step` on a fresh engine until it succeeds, recovering from damaged caches, bad bytes and network failures. */
  private async attempts(modelId: string, step: (engine: LocalEngine) => Promise<void>): Promise<LocalEngine> {
    let checksumRetries = 0;
    for (let attempt = 0; ; attempt += 1) {
      if (this.loadCancelled) throw new LocalEngineError("load_failed", CANCELLED_TEXT, { modelId });
      const engine = this.deps.createEngine();
      this.loadingEngine = engine;
      try {
        await step(engine);
        return engine;
      } catch (error) {
        await engine.unload().catch(() => undefined);
        if (this.loadCancelled) throw new LocalEngineError("load_failed", CANCELLED_TEXT, { modelId });
        await this.deps.sleep(800);
        const info = parseLoadError(error);
        if (info.type === "checksum") {
          if (checksumRetries < CHECKSUM_RETRIES) {
            checksumRetries += 1;
            continue;
          }
          throw new LocalEngineError("load_failed", info.message, { modelId, loadError: info });
        }
        const retry = attempt < LOAD_RETRIES && info.recoverable;
        // Damaged storage: this model's files are fetched again; the other downloaded models keep theirs.
        if (retry && (info.type === "indexeddb_fetch" || info.type === "indexeddb_connection")) {
          await this.deps.cache.clearModelCache(modelId);
          await this.deps.sleep(5700);
          continue;
        }
        // Fetched pieces are kept, so a network failure retries where it stopped, without a purge.
        if (retry && (info.type === "cache_api" || info.type === "network")) {
          await this.deps.sleep(2000);
          continue;
        }
        const message = info.type === "unknown" ? describeError(error) : `${info.message} (${describeError(error)})`;
        throw new LocalEngineError("load_failed", message, { modelId, loadError: info });
      } finally {
        if (this.loadingEngine === engine) this.loadingEngine = null;
      }
    }
  }

  /** Stops the load of `modelId` while it fetches files; answers whether one was running. */
  cancelLoad(modelId: string): boolean {
    if (this.loadingModel !== modelId) return false;
    this.loadCancelled = true;
    this.loadingEngine?.cancelLoad?.();
    return true;
  }

  /** Unloads the model held, after the call that has the engine. */
  async unloadModel(): Promise<void> {
    const held = this.currentModel;
    await this.release("[webllmService] unload failed");
    if (held) this.host.emit({ type: "unloaded", modelId: held });
  }

  /** The resident engine, when it holds the model the caller means (any model when none is meant). */
  requireModel(expected: string | undefined): LocalEngine {
    if (!this.residentEngine || !this.currentModel) throw new LocalEngineError("not_loaded", NOT_LOADED_TEXT);
    if (expected && expected !== this.currentModel) {
      throw new LocalEngineError(
        "wrong_model",
        `A different local model is loaded than "${localModelName(expected)}" requires. Open Settings → Local Models to switch.`,
        { modelId: this.currentModel },
      );
    }
    return this.residentEngine;
  }
}
