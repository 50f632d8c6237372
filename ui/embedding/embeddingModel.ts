// The sentence model and how the embedding library is set up in the worker:
// weights only from the model hub (kept in the browser's cache storage),
// never from local paths, and the ONNX WebAssembly runtime from the files the
// page ships beside the worker, never from an address chosen at run time.

/** The model's id on the hub. */
export const EMBEDDING_MODEL = "Xenova/all-MiniLM-L6-v2";
/** 8-bit weights. */
export const EMBEDDING_DTYPE = "q8";
/** The runtime files, beside the worker script in the page's assets. */
export const ORT_WASM_FILES = { mjs: "ort-wasm-simd-threaded.mjs", wasm: "ort-wasm-simd-threaded.wasm" } as const;

/** The settings of the embedding library this worker touches. */
export interface EmbeddingLibraryEnv {
  allowLocalModels: boolean;
  allowRemoteModels: boolean;
  useBrowserCache: boolean;
  backends: { onnx: { wasm?: { wasmPaths?: unknown; numThreads?: number; proxy?: boolean } } };
}

/** Sets the library up with the runtime files found relative to `base` (the worker script's address). */
export function configureEmbeddingLibrary(env: EmbeddingLibraryEnv, base: string, hasCacheStorage: boolean): void {
  env.allowLocalModels = false;
  env.allowRemoteModels = true;
  env.useBrowserCache = hasCacheStorage;
  const wasm = (env.backends.onnx.wasm ??= {});
  wasm.wasmPaths = { mjs: new URL(ORT_WASM_FILES.mjs, base).href, wasm: new URL(ORT_WASM_FILES.wasm, base).href };
  // Without cross-origin isolation there are no shared-memory threads; the worker itself is off the page's thread.
  wasm.numThreads = 1;
  wasm.proxy = false;
}
