// The page service "embed.texts": the core sends {texts}; the page hands them
// to its sentence-model worker (started on the first request) and answers
// {vectors} (each Base64 of little-endian 32-bit floats) or {error} when the
// model answered one. When the worker fails, sends a message that cannot be
// read, or the page has no workers, every waiting request fails with the code
// "worker_failed", which turns the core's embeddings off until the page
// reloads; the worker is ended and forgotten.

import { base64Of } from "../app/composerAttachments";
import { PageServiceError, type PageServiceHandler } from "../code/pageServices";
import type { EmbeddingReply, EmbeddingRequest } from "./embeddingWorker";

export const EMBED_SERVICE = "embed.texts";
export const WORKER_FAILED = "worker_failed";
/** The worker's script, built beside the runtime files it loads. */
export const EMBEDDING_WORKER_PATH = "assets/embedding/embedding-worker.js";

/** The part of a Worker the service uses. */
export interface EmbeddingWorkerPort {
  postMessage(request: EmbeddingRequest): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
  onmessageerror: ((event: unknown) => void) | null;
}

/** The module worker running the sentence model; throws when the page cannot run workers. */
export function createEmbeddingWorker(): EmbeddingWorkerPort {
  if (typeof Worker === "undefined") throw new Error("This page cannot run workers.");
  const url = new URL(EMBEDDING_WORKER_PATH, document.baseURI);
  return new Worker(url, { type: "module" }) as unknown as EmbeddingWorkerPort;
}

function readable(data: unknown): data is EmbeddingReply {
  if (typeof data !== "object" || data === null) return false;
  const reply = data as Record<string, unknown>;
  if (typeof reply.id !== "number") return false;
  if (typeof reply.error === "string") return true;
  return Array.isArray(reply.vectors) && reply.vectors.every((vector) => Array.isArray(vector));
}

function textsOf(params: unknown): string[] {
  const texts = typeof params === "object" && params !== null ? (params as { texts?: unknown }).texts : undefined;
  return Array.isArray(texts) ? texts.map((text) => (typeof text === "string" ? text : "")) : [];
}

function encode(vector: number[]): string {
  return base64Of(new Uint8Array(Float32Array.from(vector).buffer));
}

/** The handler of "embed.texts" over workers made by `makeWorker`. */
export function embeddingPageService(makeWorker: () => EmbeddingWorkerPort = createEmbeddingWorker): PageServiceHandler {
  let worker: EmbeddingWorkerPort | null = null;
  let nextId = 1;
  const pending = new Map<number, { resolve: (reply: EmbeddingReply) => void; reject: (error: Error) => void }>();

  function fail(message: string): void {
    const waiting = [...pending.values()];
    pending.clear();
    worker?.terminate();
    worker = null;
    console.error("[embeddings]", message);
    for (const entry of waiting) entry.reject(new PageServiceError(WORKER_FAILED, message));
  }

  function start(): EmbeddingWorkerPort {
    if (worker) return worker;
    let made: EmbeddingWorkerPort;
    try {
      made = makeWorker();
    } catch (error) {
      throw new PageServiceError(WORKER_FAILED, `The embedding worker could not start: ${error instanceof Error ? error.message : String(error)}`);
    }
    made.onmessage = ({ data }) => {
      if (!readable(data)) {
        fail("The embedding worker sent a message that cannot be read.");
        return;
      }
      const entry = pending.get(data.id);
      if (!entry) return;
      pending.delete(data.id);
      entry.resolve(data);
    };
    made.onerror = (event) => fail(event.message || "The embedding worker failed.");
    made.onmessageerror = () => fail("The embedding worker sent a message that cannot be read.");
    worker = made;
    return made;
  }

  return async (params) => {
    const texts = textsOf(params);
    const port = start();
    const id = nextId++;
    const reply = await new Promise<EmbeddingReply>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        port.postMessage({ id, texts });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
    if ("error" in reply) return { error: reply.error };
    return { vectors: reply.vectors.map(encode) };
  };
}
