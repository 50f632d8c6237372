// The sentence-model worker's script: built on its own, beside the ONNX
// runtime files it loads (see scripts/build-page.mjs).

import { env, pipeline } from "@huggingface/transformers";
import { configureEmbeddingLibrary, EMBEDDING_DTYPE, EMBEDDING_MODEL, type EmbeddingLibraryEnv } from "./embeddingModel";
import { startEmbeddingWorker, type EmbeddingWorkerScope, type Extractor } from "./embeddingWorker";

const scope = self as unknown as EmbeddingWorkerScope & { location: { href: string } };

startEmbeddingWorker(scope, async () => {
  configureEmbeddingLibrary(env as unknown as EmbeddingLibraryEnv, scope.location.href, typeof caches !== "undefined");
  const extractor = await pipeline("feature-extraction", EMBEDDING_MODEL, { dtype: EMBEDDING_DTYPE });
  return ((texts, options) => extractor(texts, options)) as Extractor;
});
