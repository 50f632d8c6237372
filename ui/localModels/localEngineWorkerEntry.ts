// The local engine worker's script: built on its own, beside the ONNX runtime
// files it loads (see scripts/build-page.mjs). Model files come only from the
// engine's cache, which the page filled and checked before the load.

import * as library from "@huggingface/transformers";
import { configureEmbeddingLibrary, type EmbeddingLibraryEnv } from "../embedding/embeddingModel";
import { startEngineWorker, type EngineWorkerScope } from "./localEngineWorker";
import { loadTextModel, type TextModelLibrary } from "./onnxTextModel";
import { configureLocalEngineLibrary, type LocalEngineLibraryEnv } from "./localEngineLibrary";

const scope = self as unknown as EngineWorkerScope & { location: { href: string } };

startEngineWorker(scope, async (target, onProgress) => {
  configureEmbeddingLibrary(library.env as unknown as EmbeddingLibraryEnv, scope.location.href, typeof caches !== "undefined");
  configureLocalEngineLibrary(library.env as unknown as LocalEngineLibraryEnv, target);
  return loadTextModel(library as unknown as TextModelLibrary, target.repo, { dtype: target.dtype, device: "wasm" }, onProgress);
});
