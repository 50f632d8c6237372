// Tokens per second of a tiny model (a 400-word bigram chain made by
// tests/fakes/tiny_causal_model.py): the ONNX engine library called directly,
// against the page's whole path (the "localEngine" page service, the engine
// service's lock, streaming and degeneration checks, the worker message loop
// and the engine) with every piece sent on as a stream call. Medians of 7 runs
// after one warm-up; prints both rates and their ratio.
//
// Run: npx vitest run --config bench/local_models/vitest.bench.config.ts

import { expect, test } from "vitest";
import { startFakeModelHub } from "../../tests/fakes/modelHub";
import { LocalModelArbiter } from "../../ui/localModels/localModelArbiter";
import { LOCAL_MODELS } from "../../ui/localModels/localCatalogue";
import { configureLocalEngineLibrary, type LocalEngineLibraryEnv } from "../../ui/localModels/localEngineLibrary";
import { localEnginePageService } from "../../ui/localModels/localEnginePageService";
import { loadTextModel, type TextModelLibrary } from "../../ui/localModels/onnxTextModel";
import { MemoryCacheStorage } from "../../ui/localModels/testing/memoryCaches";
import { inProcessEngine, tinyModelFiles } from "../../ui/localModels/testing/tinyModel";
import { WebllmCache } from "../../ui/localModels/webllmCache";
import { WebllmService } from "../../ui/localModels/webllmService";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const REPO = "onnx-community/Qwen2.5-1.5B-Instruct";
const WORDS = Array.from({ length: 400 }, (_, i) => `word${i}`);
const TOKENS = 400;
const RUNS = 7;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function rate(run: () => Promise<number>): Promise<number> {
  await run();
  const rates: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const started = performance.now();
    const tokens = await run();
    rates.push(tokens / ((performance.now() - started) / 1000));
  }
  return median(rates);
}

test("tokens per second: the engine directly and through the page's whole path", async () => {
  const hub = await startFakeModelHub();
  hub.repos.set(REPO, tinyModelFiles("q4f16", WORDS));
  const storage = new MemoryCacheStorage();
  const kv = new Map<string, string>();
  const cache = new WebllmCache({
    storage: () => storage,
    kv: () => ({ getItem: (k) => kv.get(k) ?? null, setItem: (k, v) => void kv.set(k, v), removeItem: (k) => void kv.delete(k) }),
    hub: () => hub.address,
    prefix: () => "webllm",
    now: () => Date.now(),
    estimate: async () => undefined,
  });
  const service = new WebllmService({
    createEngine: () => inProcessEngine(storage),
    cache,
    now: () => Date.now(),
    sleep: async () => {},
    scope: { WebAssembly: {}, Worker: class {} },
    hub: () => hub.address,
    prefix: () => "webllm",
    purge: async () => undefined,
    registryIds: () => LOCAL_MODELS.map((entry) => entry.id),
  });
  let streamed = 0;
  const handler = localEnginePageService({
    service,
    arbiter: new LocalModelArbiter({ service, now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)) }),
    cache,
    callCore: async () => void (streamed += 1),
  });
  await service.initializeModel(QWEN);

  const library = (await import("@huggingface/transformers")) as unknown as TextModelLibrary & { env: LocalEngineLibraryEnv };
  configureLocalEngineLibrary(library.env, { hub: hub.address, cacheName: "webllm/model" }, await storage.open("webllm/model"));
  const direct = await loadTextModel(library, REPO, { dtype: "q4f16", device: "cpu" }, () => {});
  const request = { messages: [{ role: "user" as const, content: "go" }], temperature: 0, top_p: 1, max_tokens: TOKENS };

  const directRate = await rate(async () => (await direct.generate(request, () => {})).usage.completion_tokens);
  const pageRate = await rate(async () => {
    const before = streamed;
    const answer = (await handler({ op: "generateText", modelId: QWEN, prompt: "go", maxTokens: TOKENS, temperature: 0, streamId: "bench" })) as { text: string };
    expect(streamed).toBeGreaterThan(before);
    return answer.text.trim().split(/\s+/).length;
  });
  console.log(`[local engine bench] direct ${directRate.toFixed(0)} tokens/s; whole page path ${pageRate.toFixed(0)} tokens/s; ratio ${(pageRate / directRate).toFixed(2)}`);
  await direct.dispose();
  await hub.close();
});
