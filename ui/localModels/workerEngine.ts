// The CPU engine as the engine service sees it: loading fetches the model's
// files into the engine's cache (modelDownload.ts), then the worker loads them
// from there with no network; chats, interrupts and unloads are messages to
// the worker. One worker per engine; unloading ends it.

import type { EngineChatAnswer, EngineChatRequest, EngineLoadTarget, LocalEngine } from "./localEngine";
import type { EngineWorkerReply, EngineWorkerRequest } from "./localEngineWorker";
import { downloadModelFiles, holdsModelFiles, KEEPS_NOTHING, type CacheStorageLike } from "./modelDownload";

export { KEEPS_NOTHING };

/** The worker's script, built beside the ONNX runtime files it loads. */
export const LOCAL_ENGINE_WORKER_PATH = "assets/embedding/local-engine-worker.js";

/** The part of a Worker the engine uses. */
export interface EngineWorkerPort {
  postMessage(request: EngineWorkerRequest): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

export function createEngineWorker(): EngineWorkerPort {
  if (typeof Worker === "undefined") throw new Error("This page cannot run workers.");
  return new Worker(new URL(LOCAL_ENGINE_WORKER_PATH, document.baseURI), { type: "module" }) as unknown as EngineWorkerPort;
}

interface Pending {
  resolve: (answer: EngineChatAnswer | undefined) => void;
  reject: (error: Error) => void;
  onProgress?: (report: { progress: number; text: string }) => void;
  onPiece?: (piece: string) => void;
}

type WithoutId<T> = T extends unknown ? Omit<T, "id"> : never;


/** Share of the load's progress taken by fetching the files. */
const FETCH_SHARE = 0.9;

export class WorkerEngine implements LocalEngine {
  private port: EngineWorkerPort | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private fetching: AbortController | null = null;

  constructor(
    private readonly makeWorker: () => EngineWorkerPort,
    private readonly storage: () => CacheStorageLike | null,
    private readonly doFetch?: typeof fetch,
  ) {}

  private fail(message: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    this.port?.terminate();
    this.port = null;
    for (const entry of waiting) entry.reject(new Error(message));
  }

  private start(): EngineWorkerPort {
    if (this.port) return this.port;
    const port = this.makeWorker();
    port.onmessage = ({ data }) => {
      const reply = data as EngineWorkerReply;
      const entry = typeof reply?.id === "number" ? this.pending.get(reply.id) : undefined;
      if (!entry) return;
      if ("progress" in reply) entry.onProgress?.(reply);
      else if ("piece" in reply) entry.onPiece?.(reply.piece);
      else if ("error" in reply) {
        this.pending.delete(reply.id);
        entry.reject(new Error(reply.error));
      } else {
        this.pending.delete(reply.id);
        entry.resolve(reply.answer);
      }
    };
    port.onerror = (event) => this.fail(event.message || "The local engine worker failed.");
    this.port = port;
    return port;
  }

  private call(request: WithoutId<EngineWorkerRequest>, hooks: Omit<Pending, "resolve" | "reject"> = {}): Promise<EngineChatAnswer | undefined> {
    const port = this.start();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, ...hooks });
      try {
        port.postMessage({ ...request, id } as EngineWorkerRequest);
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  /** Fetches the model's files into the engine's cache; no worker runs, so a resident model keeps working. */
  async fetchFiles(target: EngineLoadTarget, onProgress: (report: { progress: number; text: string }) => void): Promise<void> {
    const storage = this.storage();
    if (!storage) throw new Error("This page has no cache storage to keep the model's files in.");
    const files = await storage.open(target.cacheName);
    const listings = await storage.open(target.listingsCacheName);
    this.fetching = new AbortController();
    try {
      await downloadModelFiles({
        hub: target.hub,
        onnx: target.onnx,
        files,
        listings,
        ...(target.expectedBytes ? { expectedBytes: target.expectedBytes } : {}),
        signal: this.fetching.signal,
        ...(this.doFetch ? { fetch: this.doFetch } : {}),
        onProgress: ({ loaded, total, file }) =>
          onProgress({ progress: total > 0 ? (FETCH_SHARE * loaded) / total : 0, text: `Fetching ${file}…` }),
      });
    } finally {
      this.fetching = null;
    }
    if (!(await holdsModelFiles(files, listings, target.hub, target.onnx))) {
      throw new Error(KEEPS_NOTHING);
    }
  }

  async load(target: EngineLoadTarget, onProgress: (report: { progress: number; text: string }) => void): Promise<void> {
    await this.fetchFiles(target, onProgress);
    onProgress({ progress: FETCH_SHARE, text: "Loading the model into the engine…" });
    await this.call(
      { op: "load", repo: target.onnx.repo, dtype: target.onnx.dtype, hub: target.hub, cacheName: target.cacheName },
      { onProgress: (report) => onProgress({ progress: FETCH_SHARE + (1 - FETCH_SHARE) * Math.min(1, report.progress) * 0.99, text: report.text }) },
    );
    onProgress({ progress: 1, text: "Ready" });
  }

  cancelLoad(): void {
    this.fetching?.abort();
  }

  async chat(request: EngineChatRequest, onPiece?: (piece: string) => void): Promise<EngineChatAnswer> {
    const answer = await this.call({ op: "chat", request, stream: onPiece !== undefined }, onPiece ? { onPiece } : {});
    if (!answer) throw new Error("The local engine worker sent no answer.");
    return answer;
  }

  async resetChat(): Promise<void> {
    // Every chat carries its whole conversation; the worker keeps no chat state between calls.
  }

  interrupt(): void {
    if (!this.port) return;
    void this.call({ op: "interrupt" }).catch(() => undefined);
  }

  async unload(): Promise<void> {
    this.fetching?.abort();
    if (!this.port) return;
    try {
      await this.call({ op: "unload" });
    } finally {
      this.fail("The local engine was unloaded.");
    }
  }
}
