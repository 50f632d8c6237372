// The page's local engine service: the one engine slot and generation on it,
// behind one lock in front of every use of the engine, with the events the
// settings and the core follow. Page thread only.

import type { LocalEngineFactory } from "./localEngine";
import { runnableLocalModelIds } from "./localCatalogue";
import { getLocalModelHub, getWebllmStoragePrefix, setDiscoveredLocalModelIds, sleep } from "./localModelStorage";
import { webllmCache } from "./webllmCache";
import { core } from "../foundation/native";
import type { ChatCompletionRequest, GenerateOptions, LocalModelEvent, LocalModelProgress, WebllmServiceDeps } from "./engineServiceTypes";
import { EngineSlot } from "./engineSlot";
import { LocalGeneration } from "./localGeneration";

type Listener<T> = (value: T) => void;

export class WebllmService {
  private lock: Promise<unknown> = Promise.resolve();
  private readonly listeners = new Set<Listener<LocalModelEvent>>();
  private readonly slot: EngineSlot;
  private readonly generation: LocalGeneration;

  constructor(deps: WebllmServiceDeps) {
    // The engine holds records of the models whose export runs on this machine.
    setDiscoveredLocalModelIds(runnableLocalModelIds());
    this.slot = new EngineSlot(deps, {
      runExclusive: (work) => this.runExclusive(work),
      emit: (event) => this.emitLocalModelEvent(event),
      isGenerating: () => this.generation.isGenerating(),
      interruptGeneration: () => this.generation.interruptGeneration(),
      endSession: () => this.generation.endSession(),
      modelLoaded: () => this.generation.modelLoaded(),
    });
    this.generation = new LocalGeneration({
      runExclusive: (work) => this.runExclusive(work),
      emit: (event) => this.emitLocalModelEvent(event),
      now: () => deps.now(),
      requireModel: (expected) => this.slot.requireModel(expected),
      currentEngine: () => this.slot.engine,
      currentModelId: () => this.slot.modelId,
    });
  }

  /** While another model's files are fetched, the model held stays loaded and answers. */
  isModelLoaded(): boolean {
    return this.slot.engine !== null && this.slot.modelId !== null;
  }
  getCurrentModel(): string | null {
    return this.slot.modelId;
  }
  isGenerating(): boolean {
    return this.generation.isGenerating();
  }
  isCallInFlight(): boolean {
    return this.generation.isGenerating();
  }
  isInitializingModel(): boolean {
    return this.slot.isLoading();
  }
  msSinceLastGeneration(): number {
    return this.generation.msSinceLastGeneration();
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

  initializeModel(modelId: string, onProgress?: (progress: LocalModelProgress) => void): Promise<void> {
    return this.slot.initializeModel(modelId, onProgress);
  }

  /** Stops the load of `modelId` while it fetches files; answers whether one was running. */
  cancelLoad(modelId: string): boolean {
    return this.slot.cancelLoad(modelId);
  }

  unloadModel(): Promise<void> {
    return this.slot.unloadModel();
  }

  generateText(prompt: string, options: GenerateOptions = {}, onToken?: (piece: string) => void, signal?: AbortSignal): Promise<string> {
    return this.generation.generateText(prompt, options, onToken, signal);
  }

  /** The engine's non-streamed answer as an OpenAI chat completion body. */
  chatCompletion(request: ChatCompletionRequest, signal?: AbortSignal): Promise<Record<string, unknown>> {
    return this.generation.chatCompletion(request, signal);
  }

  interruptGeneration(): Promise<void> {
    return this.generation.interruptGeneration();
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
