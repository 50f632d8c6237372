// The message loop of the sentence-model worker. The first request starts the
// one loading of the model; requests are answered one at a time, in order. An
// empty list of texts is the readiness probe: it is answered (with no vectors)
// once the model has loaded. A failed loading stays failed, so every later
// request is answered with its error.

/** What the page posts to the worker. */
export interface EmbeddingRequest {
  id: number;
  texts: string[];
}

/** What the worker posts back: one vector per text, in order, or the error. */
export type EmbeddingReply = { id: number; vectors: number[][] } | { id: number; error: string };

/** The model's output over a batch: the vectors of all texts, one after another. */
export interface FeatureOutput {
  data: ArrayLike<number>;
}

export type Extractor = (texts: string[], options: { pooling: "mean"; normalize: true }) => Promise<FeatureOutput>;

/** The part of a worker's global scope the loop uses. */
export interface EmbeddingWorkerScope {
  postMessage(reply: EmbeddingReply): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

/** The opening of every answer while the model could not be loaded (the hub unreachable, for example). */
export const MODEL_NOT_LOADED = "The sentence model could not be loaded: ";

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Splits the flat output into one vector of ⌊length / count⌋ numbers per text. */
export function splitVectors(flat: ArrayLike<number>, count: number): number[][] {
  const size = count > 0 ? Math.floor(flat.length / count) : 0;
  return Array.from({ length: count }, (_, i) => Array.from({ length: size }, (_, j) => flat[i * size + j]!));
}

export function startEmbeddingWorker(scope: EmbeddingWorkerScope, loadExtractor: () => Promise<Extractor>): void {
  let loading: Promise<Extractor> | null = null;
  let queue: Promise<void> = Promise.resolve();

  async function answer(id: number, texts: string[]): Promise<void> {
    try {
      loading ??= loadExtractor().catch((error: unknown) => {
        throw new Error(`${MODEL_NOT_LOADED}${describe(error)}`);
      });
      const extractor = await loading;
      if (texts.length === 0) {
        scope.postMessage({ id, vectors: [] });
        return;
      }
      const output = await extractor(texts, { pooling: "mean", normalize: true });
      scope.postMessage({ id, vectors: splitVectors(output.data, texts.length) });
    } catch (error) {
      scope.postMessage({ id, error: describe(error) });
    }
  }

  scope.onmessage = ({ data }) => {
    const request = (typeof data === "object" && data !== null ? data : {}) as Partial<EmbeddingRequest>;
    if (typeof request.id !== "number") return;
    const id = request.id;
    const texts = Array.isArray(request.texts) ? request.texts.map((text) => (typeof text === "string" ? text : "")) : [];
    queue = queue.then(() => answer(id, texts));
  };
}
