// @vitest-environment node
import { afterAll, beforeAll, expect, test, vi } from "vitest";
import { startFakeModelHub, type FakeModelHub } from "../../tests/fakes/modelHub";
import { LocalModelArbiter } from "./localModelArbiter";
import { runnableLocalModelIds } from "./localCatalogue";
import { localEnginePageService, reportLocalModelsState } from "./localEnginePageService";
import { MemoryCacheStorage } from "./testing/memoryCaches";
import { deferred, ScriptedEngines } from "./testing/scriptedEngine";
import { inProcessEngine, tinyModelFiles } from "./testing/tinyModel";
import { memoryKv, testCache, testEngineService } from "./testing/engineService";
import type { WebllmCache } from "./webllmCache";
import type { WebllmService } from "./webllmService";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";
const WORDS = ["Local", "answers", "stream", "one", "piece", "at", "a", "time"];

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

let hub: FakeModelHub;
const storage = new MemoryCacheStorage();
const coreCalls: Array<{ method: string; params: Record<string, unknown> }> = [];
let handler: ReturnType<typeof localEnginePageService>;
let service: WebllmService;
let cache: WebllmCache;

beforeAll(async () => {
  hub = await startFakeModelHub();
  hub.repos.set("onnx-community/Qwen2.5-1.5B-Instruct", tinyModelFiles("q4f16", WORDS));
  cache = testCache(storage, memoryKv(), () => hub.address);
  service = testEngineService(() => inProcessEngine(storage), cache, () => hub.address);
  const arbiter = new LocalModelArbiter({ service, now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)) });
  const callCore = async (method: string, params: Record<string, unknown>) => void coreCalls.push({ method, params });
  handler = localEnginePageService({ service, arbiter, cache, callCore });
});

afterAll(async () => {
  await hub.close();
});

test("the core's calls drive the real engine: a model fetched from the hub, made resident, and generating with streamed pieces", async () => {
  expect(await handler({ op: "status" })).toEqual({ residentModelId: null, loading: false, generating: false });
  expect(await handler({ op: "isModelCached", modelId: QWEN })).toEqual({ cached: false });
  await expect(handler({ op: "generateText", modelId: QWEN, prompt: "hi", maxTokens: 16, temperature: 0 })).rejects.toMatchObject({ code: "not_loaded" });

  await expect(handler({ op: "requestModel", modelId: QWEN, priority: "interactive" })).rejects.toMatchObject({
    code: "load_failed",
    message: 'Local model "Qwen 2.5 1.5B (Local)" is not downloaded yet. Open Settings → Local Models to download it (this is a multi-GB, one-time download).',
  });
  expect(hub.requests).toEqual([]);
  // The Local Models tab downloads it; the core then makes it resident.
  await service.initializeModel(QWEN);
  await service.unloadModel();
  expect(await handler({ op: "isModelCached", modelId: QWEN })).toEqual({ cached: true });
  expect(await handler({ op: "requestModel", modelId: QWEN, priority: "interactive" })).toEqual({ residentModelId: QWEN });

  const answer = (await handler({ op: "generateText", modelId: QWEN, prompt: "say it", maxTokens: 16, temperature: 0, streamId: "s1" })) as { text: string };
  expect(answer.text.trim()).toBe(WORDS.join(" "));
  const pieces = coreCalls.filter((call) => call.method === "localEngine.stream");
  expect(pieces.every((call) => call.params.streamId === "s1")).toBe(true);
  expect(pieces.map((call) => call.params.text).join("").trim()).toBe(WORDS.join(" "));

  const completion = (await handler({ op: "chatCompletion", modelId: QWEN, messages: [{ role: "user", content: "again" }], max_tokens: 16, temperature: 0, stream: false })) as {
    choices: Array<{ message: { role: string; content: string }; finish_reason: string }>;
    usage: { completion_tokens: number };
  };
  expect(completion.choices[0]!.message).toMatchObject({ role: "assistant" });
  expect(completion.choices[0]!.message.content.trim()).toBe(WORDS.join(" "));
  expect(completion.choices[0]!.finish_reason).toBe("stop");
  expect(completion.usage.completion_tokens).toBe(WORDS.length + 1);

  await expect(handler({ op: "generateText", modelId: LLAMA, prompt: "x", maxTokens: 8, temperature: 0 })).rejects.toMatchObject({ code: "wrong_model" });
  await expect(handler({ op: "requestModel", modelId: "Qwen2.5-7B-Instruct-q4f16_1-MLC", priority: "background" })).rejects.toMatchObject({
    code: "load_failed",
    message: expect.stringContaining("is not downloaded yet"),
  });
  expect(await handler({ op: "interrupt", requestId: "ended-call" })).toEqual({});
});

test("an interrupt names one call: a queued call is dropped, a running one stopped, and no other call is touched", async () => {
  const engines = new ScriptedEngines();
  const own = testEngineService(engines.create, cache, () => hub.address);
  const told: Array<Record<string, unknown>> = [];
  const page = localEnginePageService({
    service: own,
    arbiter: new LocalModelArbiter({ service: own, now: () => Date.now(), sleep: async () => {} }),
    cache,
    callCore: async (method, params) => void (method === "localEngine.stream" && told.push(params)),
  });
  await own.initializeModel(QWEN);
  const ask = (requestId: string) => page({ op: "generateText", modelId: QWEN, prompt: requestId, maxTokens: 16, requestId }) as Promise<{ text: string }>;
  const firstGate = deferred();
  const thirdGate = deferred();
  engines.answers = [
    { pieces: ["one ", "two"], gate: { index: 1, until: firstGate.promise } },
    { pieces: ["three ", "four"], gate: { index: 1, until: thirdGate.promise } },
    { pieces: ["five"] },
  ];

  const running = ask("r1");
  const queued = ask("r2");
  await vi.waitFor(() => expect(engines.calls).toContain("chat"));
  expect(await page({ op: "interrupt", requestId: "r2" })).toEqual({});
  firstGate.resolve();
  expect(await running).toEqual({ text: "one two" });
  await expect(queued).rejects.toMatchObject({ code: "cancelled" });
  expect(engines.calls.filter((call) => call === "chat" || call === "interrupt")).toEqual(["chat"]);

  const stopped = ask("r3");
  const next = ask("r4");
  await vi.waitFor(() => expect(engines.chats).toHaveLength(2));
  await page({ op: "interrupt", requestId: "r3" });
  thirdGate.resolve();
  expect(await stopped).toEqual({ text: "three " });
  expect(await next).toEqual({ text: "five" });
  expect(engines.calls.filter((call) => call === "chat" || call === "interrupt")).toEqual(["chat", "chat", "interrupt", "chat"]);

  // The core hears each call start and each piece, under the call's own id; the dropped call never started.
  expect(told.filter((body) => body.streamId === "r1")).toEqual([
    { streamId: "r1", started: true },
    { streamId: "r1", alive: true },
    { streamId: "r1", alive: true },
  ]);
  expect(told.filter((body) => body.streamId === "r2")).toEqual([]);
  await expect(page({ op: "interrupt" })).rejects.toMatchObject({ code: "engine_error" });
});

test("the core hears which model is resident, which can load without a download, and which the engine has records for", async () => {
  coreCalls.length = 0;
  await reportLocalModelsState({ service, cache, callCore: async (method, params) => void coreCalls.push({ method, params }) });
  expect(coreCalls).toEqual([
    { method: "localModels.state", params: { residentModelId: service.getCurrentModel(), loadable: [QWEN], records: runnableLocalModelIds() } },
  ]);
});
