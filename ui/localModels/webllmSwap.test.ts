// @vitest-environment node
// Swapping the local model against a model hub that is slow, fails, or sends
// files the engine cannot load: the model held keeps answering while the new
// one's files are fetched, it is unloaded only once they are all in the
// cache, and it is loaded again when the new model then fails to load.
import { afterAll, beforeAll, expect, test, vi } from "vitest";
import { startFakeModelHub, type FakeModelHub } from "../../tests/fakes/modelHub";
import { MemoryCacheStorage } from "./testing/memoryCaches";
import { inProcessEngine, tinyModelFiles } from "./testing/tinyModel";
import { memoryKv, testCache, testEngineService } from "./testing/engineService";
import type { WebllmService } from "./webllmService";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";
const LLAMA_REPO = "onnx-community/Llama-3.2-3B-Instruct";
const LLAMA_WEIGHTS = `${LLAMA_REPO}/onnx/model_q4.onnx`;
const WORDS = ["Qwen", "keeps", "answering", "here"];

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let hub: FakeModelHub;
const timeline: string[] = [];

beforeAll(async () => {
  hub = await startFakeModelHub((line) => timeline.push(line));
  hub.repos.set("onnx-community/Qwen2.5-1.5B-Instruct", tinyModelFiles("q4f16", WORDS));
});

afterAll(async () => {
  await hub.close();
});

function world() {
  const storage = new MemoryCacheStorage();
  const service = testEngineService(() => inProcessEngine(storage), testCache(storage, memoryKv(), () => hub.address), () => hub.address);
  service.subscribeLocalModelEvents((event) => timeline.push(`${event.type} ${event.modelId}`));
  return service;
}

async function answersAsQwen(service: WebllmService): Promise<void> {
  expect([service.isModelLoaded(), service.getCurrentModel()]).toEqual([true, QWEN]);
  expect((await service.generateText("hi", { maxTokens: 16, temperature: 0, modelId: QWEN })).trim()).toBe(WORDS.join(" "));
}

test("while a slow hub sends the new model's files, the model held answers; a cancel leaves it loaded", async () => {
  const service = world();
  await service.initializeModel(QWEN);
  hub.repos.set(LLAMA_REPO, tinyModelFiles("q4", ["Llama", "words"]));
  hub.faults.set(LLAMA_WEIGHTS, { holdAfter: 100 });
  timeline.length = 0;
  const swap = service.initializeModel(LLAMA).catch((error: Error) => error.message);
  // The swap fetches the new model's small files first; under load that takes well over vi.waitFor's default second.
  await vi.waitFor(() => expect(timeline.some((line) => line.includes(LLAMA_WEIGHTS))).toBe(true), { timeout: 60_000 });
  await answersAsQwen(service);
  expect(service.cancelLoad(LLAMA)).toBe(true);
  expect(await swap).toBe("The download was cancelled.");
  hub.release();
  await answersAsQwen(service);
  expect(timeline.filter((line) => !line.startsWith("GET"))).toEqual([]);
  await service.unloadModel();
});

test("a hub that fails, or sends files the engine cannot load: the model held stays, or is loaded again", async () => {
  const cases = [
    { name: "the hub lists no weights", files: () => new Map([...tinyModelFiles("q4", ["a", "b"])].filter(([path]) => !path.endsWith(".onnx"))), events: [] as string[] },
    {
      name: "the weights are not a model",
      files: () => new Map([...tinyModelFiles("q4", ["a", "b"])].map(([path, bytes]) => [path, path.endsWith(".onnx") ? new TextEncoder().encode("not an onnx graph") : bytes])),
      events: [`unloaded ${QWEN}`, `loaded ${QWEN}`],
    },
  ];
  for (const c of cases) {
    const service = world();
    await service.initializeModel(QWEN);
    hub.repos.set(LLAMA_REPO, c.files());
    timeline.length = 0;
    await expect(service.initializeModel(LLAMA), c.name).rejects.toThrow();
    expect(timeline.filter((line) => !line.startsWith("GET")), c.name).toEqual(c.events);
    await answersAsQwen(service);
    await service.unloadModel();
  }
});

test("the model held is unloaded only after every file of the new one is in the cache", async () => {
  const service = world();
  await service.initializeModel(QWEN);
  hub.repos.set(LLAMA_REPO, tinyModelFiles("q4", ["Llama", "speaks"]));
  timeline.length = 0;
  await service.initializeModel(LLAMA);
  const unloaded = timeline.indexOf(`unloaded ${QWEN}`);
  const lastFetch = timeline.map((line) => line.startsWith(`GET ${LLAMA_REPO}/`)).lastIndexOf(true);
  expect(lastFetch).toBeGreaterThan(-1);
  expect(unloaded).toBeGreaterThan(lastFetch);
  expect(timeline.at(-1)).toBe(`loaded ${LLAMA}`);
  expect(service.getCurrentModel()).toBe(LLAMA);
  await service.unloadModel();
});
