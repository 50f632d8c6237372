import { expect, test } from "vitest";
import { configureEmbeddingLibrary, type EmbeddingLibraryEnv } from "./embeddingModel";
import { splitVectors, startEmbeddingWorker, type EmbeddingReply, type EmbeddingWorkerScope, type Extractor } from "./embeddingWorker";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function worker(load: () => Promise<Extractor>) {
  const replies: EmbeddingReply[] = [];
  const scope: EmbeddingWorkerScope = { postMessage: (reply) => replies.push(reply), onmessage: null };
  startEmbeddingWorker(scope, load);
  return { replies, send: (data: unknown) => scope.onmessage!({ data }) };
}

test("the probe is answered once the model has loaded, and requests one at a time in order", async () => {
  const loaded = deferred<Extractor>();
  let loads = 0;
  const calls: Array<{ texts: string[]; options: unknown }> = [];
  const firstRun = deferred<void>();
  const extractor: Extractor = async (texts, options) => {
    calls.push({ texts, options });
    if (calls.length === 1) await firstRun.promise;
    // Two numbers per text and one more: ⌊5 / 2⌋ leaves it out for two texts, a single text keeps it.
    return { data: Float32Array.from([...texts.flatMap((text) => [text.length, 0.5]), 9]) };
  };
  const w = worker(() => {
    loads += 1;
    return loaded.promise;
  });
  w.send({ id: 1, texts: [] });
  w.send({ id: 2, texts: ["abc", "de"] });
  w.send({ id: 3, texts: ["x"] });
  w.send({ texts: ["no id"] });
  await settle();
  expect(w.replies).toEqual([]);
  loaded.resolve(extractor);
  await settle();
  expect(w.replies).toEqual([{ id: 1, vectors: [] }]);
  expect(calls.map((call) => call.texts)).toEqual([["abc", "de"]]);
  firstRun.resolve();
  await settle();
  expect(w.replies).toEqual([
    { id: 1, vectors: [] },
    { id: 2, vectors: [[3, 0.5], [2, 0.5]] },
    { id: 3, vectors: [[1, 0.5, 9]] },
  ]);
  expect(calls[0]!.options).toEqual({ pooling: "mean", normalize: true });
  expect(loads).toBe(1);
});

test("a failed loading answers every request with its error and is not tried again", async () => {
  let loads = 0;
  const w = worker(async () => {
    loads += 1;
    throw new Error("Could not fetch the model.");
  });
  w.send({ id: 1, texts: [] });
  w.send({ id: 2, texts: ["a"] });
  await settle();
  expect(w.replies).toEqual([
    { id: 1, error: "The sentence model could not be loaded: Could not fetch the model." },
    { id: 2, error: "The sentence model could not be loaded: Could not fetch the model." },
  ]);
  expect(loads).toBe(1);
});

test("an error of the model is that request's answer only", async () => {
  let run = 0;
  const w = worker(async () => async (texts) => {
    run += 1;
    if (run === 1) throw new Error("bad input");
    return { data: new Float32Array(texts.length * 2).fill(1) };
  });
  w.send({ id: 7, texts: ["a"] });
  w.send({ id: 8, texts: ["b"] });
  await settle();
  expect(w.replies).toEqual([
    { id: 7, error: "bad input" },
    { id: 8, vectors: [[1, 1]] },
  ]);
});

test("the flat output splits into equal vectors per text", () => {
  expect(splitVectors([1, 2, 3, 4, 5, 6, 7], 3)).toEqual([[1, 2], [3, 4], [5, 6]]);
  expect(splitVectors([1, 2], 0)).toEqual([]);
});

test("the library refuses local models and loads its runtime from the files beside the worker", () => {
  const env: EmbeddingLibraryEnv = {
    allowLocalModels: true,
    allowRemoteModels: false,
    useBrowserCache: false,
    backends: { onnx: { wasm: { wasmPaths: "https://cdn.example/dist/", proxy: true } } },
  };
  configureEmbeddingLibrary(env, "zornes://app/assets/embedding/embedding-worker.js", true);
  expect(env).toEqual({
    allowLocalModels: false,
    allowRemoteModels: true,
    useBrowserCache: true,
    backends: {
      onnx: {
        wasm: {
          wasmPaths: {
            mjs: "zornes://app/assets/embedding/ort-wasm-simd-threaded.mjs",
            wasm: "zornes://app/assets/embedding/ort-wasm-simd-threaded.wasm",
          },
          numThreads: 1,
          proxy: false,
        },
      },
    },
  });
});
