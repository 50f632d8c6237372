// The one local engine slot: loading and swapping its model (with a pre-flight
// of what the CPU engine needs, progress reports and recovery from damaged
// caches; a new model's files are fetched while the model held keeps
// answering, which is unloaded only when the new one is ready to load and is
// loaded again when that load fails), one lock in front of every use of the engine, streamed generation
// with self-healing when a small model degenerates, short conversations kept
// across the calls of one session, and interruption.

import { cleanDegenerateText, looksLikeGarbage, looksRepetitive } from "./degeneration";
import type { ChatMessage, EngineChatRequest, EngineLoadTarget, EngineTool, LocalEngine, LocalEngineFactory } from "./localEngine";
import { engineModelRecords, localModelEntry, localModelName, runnableLocalModelIds, totalBytesOf, type LocalModelEntry } from "./localCatalogue";
import {
  getLocalModelHub,
  getWebllmStoragePrefix,
  isDiscoveredLocalModelId,
  setDiscoveredLocalModelIds,
  setResidentLocalModelId,
  sleep,
  webllmDatabaseNames,
} from "./localModelStorage";
import { parseLoadError, webllmCache, type LocalLoadErrorInfo, type WebllmCache } from "./webllmCache";
import { DOWNLOAD_CANCELLED } from "./modelDownload";
import { core } from "../foundation/native";

export interface LocalModelProgress {
  modelId: string;
  status: "ready" | "downloading" | "loading" | "error";
  progress: number;
  text: string;
  cached: boolean;
  downloadedBytes?: number;
  totalBytes?: number;
  downloadSpeed?: string;
  estimatedTimeRemaining?: number;
  loadStartTime?: number;
  statusMessage?: string;
}

export type LocalModelEventType = "loaded" | "unloaded" | "progress_stalled" | "corruption_detected" | "generation_error" | "restore_failed";

export interface LocalModelEvent {
  type: LocalModelEventType;
  modelId: string;
  message?: string;
}

export interface GenerateOptions {
  maxTokens?: number;
  temperature?: number;
  topP?: number;
  frequencyPenalty?: number;
  presencePenalty?: number;
  sessionId?: string;
  /** The model the caller means; a different resident model fails with "wrong_model". */
  modelId?: string;
  onStreamReset?: () => void;
  /** The call left the queue behind the engine lock and starts generating. */
  onStart?: () => void;
  /** The engine produced a piece (sent to `onToken` or not). */
  onActivity?: () => void;
}

export interface ChatCompletionRequest {
  modelId?: string;
  messages: ChatMessage[];
  tools?: EngineTool[];
  max_tokens?: number;
  temperature?: number;
  top_p?: number;
  onStart?: () => void;
  onActivity?: () => void;
}

/** A failure of the engine service with the code the core reads ("not_loaded", "wrong_model", "load_failed", "engine_error", "interrupted"). */
export class LocalEngineError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly details: { partialText?: string; modelId?: string; loadError?: LocalLoadErrorInfo } = {},
  ) {
    super(message);
  }
}

export const SYSTEM_MESSAGE = "You are a helpful, precise assistant. Answer clearly and directly.";
export const STOP_STRINGS = ["</s>", "<|endoftext|>", "<|end|>", "\n\n\n\n", "@@@@@"];
export const SELF_HEAL_LADDER: ReadonlyArray<[number, number]> = [
  [0.5, 0.9],
  [0.4, 0.85],
  [0.3, 0.85],
  [0.2, 0.8],
];
export const TRUNCATION_MARK = "…[middle truncated to fit context]…";
export const CANCELLED_TEXT = DOWNLOAD_CANCELLED;
export const NOT_LOADED_TEXT = "No local model is loaded. Load a model before generating.";
export const DROPPED_TEXT = "The local call was cancelled before it started.";
/** A call stopped by someone else than its caller (a swap to another model): its cut text is no answer. */
export const INTERRUPTED_TEXT = "The local model's generation was interrupted before it finished: the engine was taken for another model. Send the message again.";
const CONTEXT_TOKENS = 4096;
const MAX_LOCAL_OUTPUT = 2048;
const LOAD_RETRIES = 3;
/** A file that fails its checksum is fetched anew once; damage that repeats is the hub's. */
const CHECKSUM_RETRIES = 1;
const SESSION_MESSAGES = 6;
const BAD_STATE = ["cannot call process", "cannot run decode", "when it is stop", "not initialized", "chatmodulenotinitialized"];

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Output tokens a local generation may take: at most 2,048, so the prompt keeps at least half the window. */
export function localMaxTokens(requested: number | undefined): number {
  return Math.max(1, Math.min(requested ?? MAX_LOCAL_OUTPUT, MAX_LOCAL_OUTPUT));
}

/** The prompt cut to the window left by `maxTokens`: its head and its tail around the truncation mark. */
export function fitPrompt(prompt: string, maxTokens: number): string {
  const budget = Math.max(256, CONTEXT_TOKENS - maxTokens - 200) * 4;
  if (prompt.length <= budget) return prompt;
  const head = Math.floor(0.6 * budget);
  return `${prompt.slice(0, head)}\n\n${TRUNCATION_MARK}\n\n${prompt.slice(prompt.length - (budget - head))}`;
}

/** What the CPU engine needs of the page: WebAssembly and workers; and a model whose export runs here. */
export function wasmPreflight(entry: LocalModelEntry | undefined, id: string, scope: { WebAssembly?: unknown; Worker?: unknown }): void {
  if (!scope.WebAssembly) {
    throw new LocalEngineError("load_failed", "WebAssembly is not available in this page, so local models cannot run. Switch to a cloud model.");
  }
  if (!scope.Worker) throw new LocalEngineError("load_failed", "This page cannot run workers, so local models cannot run. Switch to a cloud model.");
  if (entry && !entry.onnx) throw new LocalEngineError("load_failed", `${entry.name}: ${entry.unavailableReason ?? "Not available on this machine."}`);
  if (!entry) throw new LocalEngineError("load_failed", `Model "${id}" has no ONNX export this engine can run.`);
}

export interface WebllmServiceDeps {
  createEngine: LocalEngineFactory;
  cache: WebllmCache;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  scope: { WebAssembly?: unknown; Worker?: unknown };
  hub: () => string;
  prefix: () => string;
  /** The ids the model registry lists as local (the core's catalogue). */
  registryIds: () => Promise<string[]>;
}

type Listener<T> = (value: T) => void;

export class WebllmService {
  private engine: LocalEngine | null = null;
  private currentModel: string | null = null;
  private loading = false;
  private generating = false;
  private lastGenerationEnd = 0;
  private lock: Promise<unknown> = Promise.resolve();
  private inFlight: { modelId: string; done: Promise<void> } | null = null;
  private loadChain: Promise<unknown> = Promise.resolve();
  private cancelRequested = false;
  private needsReset = false;
  private selfHealed = false;
  private session: { id: string | null; messages: ChatMessage[] } = { id: null, messages: [] };
  private alignmentChecked = false;
  private readonly listeners = new Set<Listener<LocalModelEvent>>();
  private progressMark: { at: number; progress: number } | null = null;
  private loadingModel: string | null = null;
  private loadingEngine: LocalEngine | null = null;
  private loadCancelled = false;

  constructor(private readonly deps: WebllmServiceDeps) {
    // The engine holds records of the models whose export runs on this machine.
    setDiscoveredLocalModelIds(runnableLocalModelIds());
  }

  /** While another model's files are fetched, the model held stays loaded and answers. */
  isModelLoaded(): boolean {
    return this.engine !== null && this.currentModel !== null;
  }
  getCurrentModel(): string | null {
    return this.currentModel;
  }
  isGenerating(): boolean {
    return this.generating;
  }
  isCallInFlight(): boolean {
    return this.generating;
  }
  isInitializingModel(): boolean {
    return this.loading;
  }
  msSinceLastGeneration(): number {
    return this.lastGenerationEnd === 0 ? Number.POSITIVE_INFINITY : this.deps.now() - this.lastGenerationEnd;
  }

  subscribeLocalModelEvents(listener: Listener<LocalModelEvent>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emitLocalModelEvent(event: LocalModelEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch {
        // A failing listener is skipped.
      }
    }
  }

  /** Runs `work` under the engine lock, in arrival order. */
  runExclusive<T>(work: () => Promise<T>): Promise<T> {
    const run = this.lock.then(work, work);
    this.lock = run.catch(() => undefined);
    return run;
  }

  async initializeModel(modelId: string, onProgress?: (progress: LocalModelProgress) => void): Promise<void> {
    if (this.engine && this.currentModel === modelId && !this.loading) {
      this.reportReady(modelId, onProgress);
      this.emitLocalModelEvent({ type: "loaded", modelId });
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
    if (this.engine && this.currentModel === modelId) {
      this.reportReady(modelId, onProgress);
      this.emitLocalModelEvent({ type: "loaded", modelId });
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
          this.emitLocalModelEvent({ type: "progress_stalled", modelId, message: describe(error) });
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
        this.engine = loaded;
      } catch (error) {
        if (previous) await this.restore(previous);
        throw error;
      }
      this.currentModel = modelId;
      setResidentLocalModelId(modelId);
      this.needsReset = false;
      this.deps.cache.updateCacheInfo(modelId, total, true);
    } finally {
      this.loading = false;
      this.loadingModel = null;
      this.loadingEngine = null;
    }
    this.emitLocalModelEvent({ type: "loaded", modelId });
  }

  private targetOf(modelId: string, entry: LocalModelEntry, expectedBytes: number): EngineLoadTarget {
    const names = webllmDatabaseNames(this.deps.prefix());
    return { modelId, onnx: entry.onnx!, hub: this.deps.hub(), cacheName: names.model, listingsCacheName: names.config, expectedBytes };
  }

  /** Unloads the model held (interrupting a call in flight) so that another can load. */
  private async swapOut(): Promise<void> {
    if (!this.engine) return;
    const previous = this.currentModel;
    if (this.generating) await this.interruptGeneration();
    await this.runExclusive(async () => {
      this.endSession();
      try {
        await this.engine?.unload();
      } catch (error) {
        console.error("[webllmService] unload during swap failed", error);
      }
      this.engine = null;
      this.currentModel = null;
      setResidentLocalModelId(null);
    });
    if (previous) this.emitLocalModelEvent({ type: "unloaded", modelId: previous });
  }

  /** Loads again the model a failed swap unloaded; its files are in the cache. A failure is reported. */
  private async restore(previous: string): Promise<void> {
    const entry = localModelEntry(previous);
    try {
      if (!entry?.onnx) throw new Error(`Model "${previous}" has no export this engine can run.`);
      this.loadCancelled = false;
      const engine = this.deps.createEngine();
      await engine.load(this.targetOf(previous, entry, totalBytesOf(previous)), () => undefined);
      this.engine = engine;
      this.currentModel = previous;
      setResidentLocalModelId(previous);
      this.emitLocalModelEvent({ type: "loaded", modelId: previous });
    } catch (error) {
      console.error("[webllmService] restoring the earlier model failed", error);
      this.emitLocalModelEvent({ type: "restore_failed", modelId: previous, message: describe(error) });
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
        const message = info.type === "unknown" ? describe(error) : `${info.message} (${describe(error)})`;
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

  async unloadModel(): Promise<void> {
    const held = this.currentModel;
    await this.runExclusive(async () => {
      this.endSession();
      try {
        await this.engine?.unload();
      } catch (error) {
        console.error("[webllmService] unload failed", error);
      }
      this.engine = null;
      this.currentModel = null;
      setResidentLocalModelId(null);
    });
    if (held) this.emitLocalModelEvent({ type: "unloaded", modelId: held });
  }

  private endSession(): void {
    this.session = { id: null, messages: [] };
  }

  private requireModel(expected: string | undefined): LocalEngine {
    if (!this.engine || !this.currentModel) throw new LocalEngineError("not_loaded", NOT_LOADED_TEXT);
    if (expected && expected !== this.currentModel) {
      throw new LocalEngineError(
        "wrong_model",
        `A different local model is loaded than "${localModelName(expected)}" requires. Open Settings → Local Models to switch.`,
        { modelId: this.currentModel },
      );
    }
    return this.engine;
  }

  /** A call cancelled while it waited for the lock never reaches the engine. */
  private static dropIfCancelled(signal: AbortSignal | undefined): void {
    if (signal?.aborted) throw new LocalEngineError("cancelled", DROPPED_TEXT);
  }

  generateText(prompt: string, options: GenerateOptions = {}, onToken?: (piece: string) => void, signal?: AbortSignal): Promise<string> {
    return this.runExclusive(async () => {
      WebllmService.dropIfCancelled(signal);
      const engine = this.requireModel(options.modelId);
      options.onStart?.();
      this.generating = true;
      this.cancelRequested = false;
      this.selfHealed = false;
      try {
        if (this.needsReset) {
          await engine.resetChat();
          this.needsReset = false;
        }
        const maxTokens = localMaxTokens(options.maxTokens);
        const fitted = fitPrompt(prompt, maxTokens);
        if (!(options.sessionId && this.session.id === options.sessionId)) {
          await engine.resetChat();
          this.session = { id: options.sessionId ?? null, messages: [] };
        }
        const text = await this.attempt(engine, 0, fitted, { ...options, maxTokens }, onToken, signal);
        const cancelled = this.cancelRequested || signal?.aborted === true;
        if (this.session.id && !this.selfHealed && !cancelled) {
          this.session.messages.push({ role: "user", content: fitted }, { role: "assistant", content: text });
          this.session.messages = this.session.messages.slice(-SESSION_MESSAGES);
        } else {
          this.endSession();
        }
        return text;
      } finally {
        this.generating = false;
        this.lastGenerationEnd = this.deps.now();
      }
    });
  }

  private async selfHeal(engine: LocalEngine, attempt: number, prompt: string, options: GenerateOptions & { maxTokens: number }, onToken?: (piece: string) => void, signal?: AbortSignal) {
    this.selfHealed = true;
    this.endSession();
    await engine.resetChat();
    options.onStreamReset?.();
    return this.attempt(engine, attempt + 1, prompt, options, onToken, signal);
  }

  private async attempt(
    engine: LocalEngine,
    attempt: number,
    prompt: string,
    options: GenerateOptions & { maxTokens: number },
    onToken?: (piece: string) => void,
    signal?: AbortSignal,
  ): Promise<string> {
    const [temperature, topP] = attempt === 0 ? [options.temperature ?? 0.6, options.topP ?? 0.9] : SELF_HEAL_LADDER[attempt - 1]!;
    const request: EngineChatRequest = {
      messages: [{ role: "system", content: SYSTEM_MESSAGE }, ...this.session.messages, { role: "user", content: prompt }],
      temperature,
      top_p: topP,
      max_tokens: Math.max(512, options.maxTokens),
      stop: STOP_STRINGS,
      ...(options.frequencyPenalty !== undefined ? { frequency_penalty: options.frequencyPenalty } : {}),
      ...(options.presencePenalty !== undefined ? { presence_penalty: options.presencePenalty } : {}),
    };
    const modelId = this.currentModel ?? "";
    let text = "";
    const window: string[] = [];
    let pieces = 0;
    let checkedEarly = false;
    let degenerate = false;
    let stoppedReading = false;
    const cancelled = () => this.cancelRequested || signal?.aborted === true;
    // This call's own cancel stops the engine at once, even before its first piece.
    const onAbort = () => {
      if (stoppedReading) return;
      stoppedReading = true;
      if (!this.cancelRequested) engine.interrupt();
    };
    const onPiece = (piece: string) => {
      if (stoppedReading) return;
      options.onActivity?.();
      if (cancelled()) {
        onAbort();
        return;
      }
      if (!piece) return;
      text += piece;
      window.push(piece);
      if (window.length > 80) window.shift();
      pieces += 1;
      if (!checkedEarly && text.length >= 40) {
        checkedEarly = true;
        degenerate = looksLikeGarbage(text);
      } else if (text.length > 60 && pieces % 15 === 0) {
        degenerate = looksLikeGarbage(text.slice(-500)) || looksRepetitive(window);
      }
      if (degenerate) {
        stoppedReading = true;
        engine.interrupt();
        return;
      }
      onToken?.(piece);
    };
    signal?.addEventListener("abort", onAbort);
    try {
      await engine.chat(request, onPiece);
    } catch (error) {
      if (cancelled()) return this.cutShort(text, modelId, signal);
      const message = describe(error);
      const lower = message.toLowerCase();
      const lost = lower.includes("device") && lower.includes("lost");
      if (!lost && BAD_STATE.some((mark) => lower.includes(mark)) && attempt < 4) {
        return this.selfHeal(engine, attempt, prompt, options, onToken, signal);
      }
      this.emitLocalModelEvent({ type: "generation_error", modelId, message });
      throw new LocalEngineError(
        "engine_error",
        lost ? "The GPU device was lost during generation. The model will reload on your next message." : `Local model generation failed: ${message}`,
        { partialText: text, modelId },
      );
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    if (cancelled()) return this.cutShort(text, modelId, signal);
    if (!degenerate && text.length > 60 && looksLikeGarbage(text)) degenerate = true;
    if (!degenerate) return text;
    this.emitLocalModelEvent({ type: "corruption_detected", modelId });
    if (attempt < 4) return this.selfHeal(engine, attempt, prompt, options, onToken, signal);
    const cleaned = cleanDegenerateText(text);
    if (onToken) {
      options.onStreamReset?.();
      onToken(cleaned);
    }
    return cleaned;
  }

  /** The text of a call that stopped early: the caller's own cancel takes it; an interruption from elsewhere fails the call. */
  private cutShort(text: string, modelId: string, signal: AbortSignal | undefined): string {
    if (signal?.aborted) return text;
    throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { partialText: text, modelId });
  }

  /** The engine's non-streamed answer as an OpenAI chat completion body. */
  chatCompletion(request: ChatCompletionRequest, signal?: AbortSignal): Promise<Record<string, unknown>> {
    return this.runExclusive(async () => {
      WebllmService.dropIfCancelled(signal);
      const engine = this.requireModel(request.modelId);
      const model = this.currentModel!;
      request.onStart?.();
      this.generating = true;
      this.cancelRequested = false;
      const onAbort = () => engine.interrupt();
      signal?.addEventListener("abort", onAbort);
      try {
        let answer;
        try {
          answer = await engine.chat(
            {
              messages: request.messages,
              temperature: request.temperature ?? 0.7,
              top_p: request.top_p ?? 0.9,
              max_tokens: localMaxTokens(request.max_tokens ?? 1024),
              ...(request.tools && request.tools.length > 0 ? { tools: request.tools } : {}),
            },
            request.onActivity ? () => request.onActivity!() : undefined,
          );
        } catch (error) {
          if (this.cancelRequested && !signal?.aborted) throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { modelId: model });
          this.emitLocalModelEvent({ type: "generation_error", modelId: model, message: describe(error) });
          throw new LocalEngineError("engine_error", `Local model generation failed: ${describe(error)}`, { modelId: model });
        }
        // An answer cut off by a swap is no answer; the caller's own cancel is its own business.
        if (this.cancelRequested && !signal?.aborted) throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { partialText: answer.text, modelId: model });
        const message: Record<string, unknown> = { role: "assistant", content: answer.toolCalls.length > 0 && answer.text === "" ? null : answer.text };
        if (answer.toolCalls.length > 0) message.tool_calls = answer.toolCalls;
        return {
          object: "chat.completion",
          model,
          choices: [{ index: 0, message, finish_reason: answer.finishReason }],
          usage: answer.usage,
        };
      } finally {
        signal?.removeEventListener("abort", onAbort);
        this.generating = false;
        this.lastGenerationEnd = this.deps.now();
      }
    });
  }

  async interruptGeneration(): Promise<void> {
    this.cancelRequested = true;
    this.needsReset = true;
    this.endSession();
    try {
      this.engine?.interrupt();
    } catch (error) {
      console.error("[webllmService] interruptGenerate threw", error);
    }
  }
}

/** The core registry's in-page model ids, whatever hides them from the pickers. */
export function registryLocalModelIds(): Promise<string[]> {
  return core<{ id: string }[]>("models.local").then((models) => models.map((model) => model.id));
}

let shared: WebllmService | null = null;

/** The page's one engine service, made on first use with the CPU engine. */
export function webllmService(createEngine?: LocalEngineFactory): WebllmService {
  if (shared) return shared;
  if (!createEngine) throw new Error("The local engine service has not been started.");
  shared = new WebllmService({
    createEngine,
    cache: webllmCache,
    now: () => Date.now(),
    sleep,
    scope: globalThis as { WebAssembly?: unknown; Worker?: unknown },
    hub: getLocalModelHub,
    prefix: getWebllmStoragePrefix,
    registryIds: registryLocalModelIds,
  });
  return shared;
}
