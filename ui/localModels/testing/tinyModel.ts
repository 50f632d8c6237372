// Builds the tiny bigram model of tests/fakes/tiny_causal_model.py into memory,
// and an engine whose worker loop runs in this process over the real ONNX
// engine library (its Node build), reading model files from a memory cache.

import path from "node:path";
import { tinyModelFiles as buildTinyModel } from "../../../tests/fakes/tinyModelFiles";
import { configureLocalEngineLibrary, type LocalEngineLibraryEnv } from "../localEngineLibrary";
import { startEngineWorker, type EngineWorkerScope } from "../localEngineWorker";
import { loadTextModel, type TextModelLibrary } from "../onnxTextModel";
import { WorkerEngine, type EngineWorkerPort } from "../workerEngine";
import type { CacheStorageLike } from "../modelDownload";

const SCRIPT = path.resolve(__dirname, "../../../tests/fakes/tiny_causal_model.py");

/** The tiny model's files (path → bytes) for a chain of distinct `words`. */
export function tinyModelFiles(dtype: string, words: string[]): Map<string, Uint8Array> {
  return buildTinyModel(dtype, words, SCRIPT);
}

/** A worker port whose worker loop runs here, loading models with the library's Node build. */
export function inProcessEnginePort(storage: CacheStorageLike): EngineWorkerPort {
  const port: EngineWorkerPort = { postMessage: () => undefined, terminate: () => undefined, onmessage: null, onerror: null };
  const scope: EngineWorkerScope = { postMessage: (reply) => queueMicrotask(() => port.onmessage?.({ data: structuredClone(reply) })), onmessage: null };
  startEngineWorker(scope, async (target, onProgress) => {
    const library = (await import("@huggingface/transformers")) as unknown as TextModelLibrary & { env: LocalEngineLibraryEnv };
    configureLocalEngineLibrary(library.env, target, await storage.open(target.cacheName));
    return loadTextModel(library, target.repo, { dtype: target.dtype, device: "cpu" }, onProgress);
  });
  port.postMessage = (request) => queueMicrotask(() => scope.onmessage?.({ data: structuredClone(request) }));
  return port;
}

export function inProcessEngine(storage: CacheStorageLike): WorkerEngine {
  return new WorkerEngine(() => inProcessEnginePort(storage), () => storage);
}
