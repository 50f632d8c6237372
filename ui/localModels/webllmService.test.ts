import { beforeEach, expect, test, vi } from "vitest";
import { LOCAL_MODELS } from "./localCatalogue";
import { residentLocalModelId, resetLocalModelMemory } from "./localModelStorage";
import { MemoryCacheStorage } from "./testing/memoryCaches";
import { deferred, ScriptedEngines } from "./testing/scriptedEngine";
import { WebllmCache } from "./webllmCache";
import { installFakeShell } from "../foundation/testing/fakeShell";
import { CANCELLED_TEXT, INTERRUPTED_TEXT, type LocalModelEvent, type LocalModelProgress, type WebllmServiceDeps } from "./engineServiceTypes";
import { fitPrompt, localMaxTokens, TRUNCATION_MARK } from "./localGeneration";
import { registryLocalModelIds, WebllmService } from "./webllmService";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";

let engines: ScriptedEngines;
let sleeps: number[];
let events: LocalModelEvent[];
let service: WebllmService;
let deps: WebllmServiceDeps;
let scope: { WebAssembly?: unknown; Worker?: unknown };

beforeEach(() => {
  localStorage.clear();
  resetLocalModelMemory();
  engines = new ScriptedEngines();
  sleeps = [];
  events = [];
  scope = { WebAssembly: {}, Worker: class {} };
  deps = {
    createEngine: engines.create,
    cache: new WebllmCache({ storage: () => new MemoryCacheStorage(), kv: () => localStorage, hub: () => "h", prefix: () => "webllm", now: () => Date.now(), estimate: async () => undefined }),
    now: () => Date.now(),
    sleep: async (ms) => void sleeps.push(ms),
    scope,
    hub: () => "http://127.0.0.1:1",
    prefix: () => "webllm",
    registryIds: async () => LOCAL_MODELS.map((entry) => entry.id),
  };
  service = new WebllmService(deps);
  service.subscribeLocalModelEvents((event) => events.push(event));
});

test("two loads of one model at once make one load; the second joins it", async () => {
  const gate = deferred();
  engines.loadGate = gate.promise;
  const second: LocalModelProgress[] = [];
  const first = service.initializeModel(QWEN);
  const joined = service.initializeModel(QWEN, (report) => second.push(report));
  gate.resolve();
  await Promise.all([first, joined]);
  expect(engines.loads).toEqual([QWEN]);
  expect(second[0]).toMatchObject({ status: "loading", progress: 0, text: "Joining in-flight load…" });
  expect([service.getCurrentModel(), residentLocalModelId(), service.isModelLoaded()]).toEqual([QWEN, QWEN, true]);
  expect(JSON.parse(localStorage.getItem("webllm_cache_info")!)).toMatchObject([{ modelId: QWEN, size: 1600 * 1_048_576, isComplete: true }]);
});

test("a swap while a generation streams interrupts it: the cut text is no answer, the call fails, and the next one starts from a reset chat", async () => {
  await service.initializeModel(QWEN);
  const gate = deferred();
  engines.answers = [{ pieces: ["Hello ", "there ", "friend"], gate: { index: 1, until: gate.promise } }, { pieces: ["fresh"] }];
  const streamed: string[] = [];
  const generation = service.generateText("hi", {}, (piece) => streamed.push(piece));
  await vi.waitFor(() => expect(service.isGenerating()).toBe(true));
  const swap = service.initializeModel(LLAMA);
  await vi.waitFor(() => expect(engines.calls).toContain("interrupt"));
  gate.resolve();
  await expect(generation).rejects.toMatchObject({ code: "interrupted", message: INTERRUPTED_TEXT, details: { partialText: "Hello ", modelId: QWEN } });
  expect(streamed).toEqual(["Hello "]);
  await swap;
  expect(events.map((event) => `${event.type} ${event.modelId}`)).toEqual([`loaded ${QWEN}`, `unloaded ${QWEN}`, `loaded ${LLAMA}`]);
  engines.calls.length = 0;
  expect(await service.generateText("again")).toBe("fresh");
  expect(engines.calls[0]).toBe("reset");
});

test("only the caller's own cancel returns the text so far; a swap fails a chat completion too", async () => {
  await service.initializeModel(QWEN);
  const gate = deferred();
  engines.answers = [{ pieces: ["Half ", "of it"], gate: { index: 1, until: gate.promise } }];
  const caller = new AbortController();
  const generation = service.generateText("hi", {}, undefined, caller.signal);
  await vi.waitFor(() => expect(service.isGenerating()).toBe(true));
  caller.abort();
  gate.resolve();
  expect(await generation).toBe("Half ");

  const chatGate = deferred();
  engines.answers = [{ pieces: ["Tool ", "answer"], gate: { index: 1, until: chatGate.promise } }];
  const chat = service.chatCompletion({ modelId: QWEN, messages: [{ role: "user", content: "go" }] });
  await vi.waitFor(() => expect(service.isGenerating()).toBe(true));
  const swap = service.initializeModel(LLAMA);
  await vi.waitFor(() => expect(engines.calls.filter((call) => call === "interrupt")).toHaveLength(2));
  chatGate.resolve();
  await expect(chat).rejects.toMatchObject({ code: "interrupted", message: INTERRUPTED_TEXT });
  await swap;
  expect(service.getCurrentModel()).toBe(LLAMA);
});

test("a cancel while the engine loads the fetched files leaves the cancelled model out and the one held before back in", async () => {
  await service.initializeModel(QWEN);
  const gate = deferred();
  engines.loadGate = gate.promise;
  events.length = 0;
  const swap = service.initializeModel(LLAMA).catch((error: Error) => error.message);
  await vi.waitFor(() => expect(engines.loads).toEqual([QWEN, LLAMA]));
  expect(service.cancelLoad(LLAMA)).toBe(true);
  gate.resolve();
  expect(await swap).toBe(CANCELLED_TEXT);
  expect([service.getCurrentModel(), residentLocalModelId(), service.isModelLoaded()]).toEqual([QWEN, QWEN, true]);
  expect(events.map((event) => `${event.type} ${event.modelId}`)).toEqual([`unloaded ${QWEN}`, `loaded ${QWEN}`]);
  expect(engines.calls.filter((call) => call === "unload").length).toBeGreaterThanOrEqual(2);
  const journal = JSON.parse(localStorage.getItem("webllm_cache_info")!) as Array<{ modelId: string }>;
  expect(journal.map((entry) => entry.modelId)).toEqual([QWEN]);
});

test("a degenerate opening is retried down the sampling ladder; when every retry degenerates the cleaned text comes as one piece after a reset", async () => {
  await service.initializeModel(QWEN);
  const garbage = { pieces: ["Intro @@@@ text ##### ", "more words here and there"] };
  engines.answers = [garbage, garbage, garbage, garbage, garbage];
  const streamed: string[] = [];
  let resets = 0;
  const text = await service.generateText("x", { onStreamReset: () => (resets += 1) }, (piece) => streamed.push(piece));
  expect(engines.chats.map((chat) => [chat.temperature, chat.top_p])).toEqual([
    [0.6, 0.9],
    [0.5, 0.9],
    [0.4, 0.85],
    [0.3, 0.85],
    [0.2, 0.8],
  ]);
  expect(resets).toBe(5);
  expect(streamed.at(-1)).toBe(text);
  expect(text).not.toMatch(/@@@@|#####/);
  expect(events.filter((event) => event.type === "corruption_detected")).toHaveLength(5);
});

test("a long prompt keeps its head and tail around the mark; output tokens are held to 2,048", () => {
  const prompt = "h".repeat(10_000) + "t".repeat(10_000);
  const fitted = fitPrompt(prompt, 2048);
  const [head, tail] = fitted.split(`\n\n${TRUNCATION_MARK}\n\n`);
  expect([head!.length, tail!.length]).toEqual([4435, 2957]);
  expect(localMaxTokens(8000)).toBe(2048);
  expect(fitPrompt(prompt, localMaxTokens(8000)).length).toBe(fitted.length);
});

test("one session keeps its last six messages; another session id starts afresh", async () => {
  await service.initializeModel(QWEN);
  engines.answers = ["a1", "a2", "a3", "a4", "a5", "b1"].map((piece) => ({ pieces: [piece] }));
  for (const prompt of ["q1", "q2", "q3", "q4", "q5"]) await service.generateText(prompt, { sessionId: "s" });
  const contents = (index: number) => engines.chats[index]!.messages.slice(1).map((message) => message.content);
  expect(contents(2)).toEqual(["q1", "a1", "q2", "a2", "q3"]);
  expect(contents(4)).toEqual(["q2", "a2", "q3", "a3", "q4", "a4", "q5"]);
  await service.generateText("other", { sessionId: "t" });
  expect(contents(5)).toEqual(["other"]);
});

test.each([
  ["a network failure is retried after 2 s and the load then succeeds", ["Failed to fetch"], null, [800, 2000]],
  ["a cache connection failure purges and retries after 5.7 s", ["InvalidStateError: closing"], null, [800, 5700]],
  ["an unknown failure fails at once with its message", ["weights are not a model"], "weights are not a model", [800]],
  ["four network failures use up the retries", ["Failed to fetch", "Failed to fetch", "Failed to fetch", "Failed to fetch"], "A network error occurred while downloading the model. Check your connection.", [800, 2000, 800, 2000, 800, 2000, 800]],
])("%s", async (_, failures, error, pauses) => {
  engines.loadFailures = [...failures];
  const load = service.initializeModel(QWEN);
  if (error) await expect(load).rejects.toMatchObject({ code: "load_failed", message: expect.stringContaining(error) });
  else await load;
  expect(sleeps).toEqual(pauses);
  expect(service.isInitializingModel()).toBe(false);
});

test("the pre-flight refuses without WebAssembly and refuses models whose export cannot run here", async () => {
  await expect(service.initializeModel("Hermes-3-Llama-3.1-8B-q4f16_1-MLC")).rejects.toThrow(/needs more memory than the 4 GB/);
  await expect(service.initializeModel("Some-Other-Model-MLC")).rejects.toThrow('Model "Some-Other-Model-MLC" is not in appConfig.model_list and cannot be loaded.');
  delete scope.WebAssembly;
  await expect(service.initializeModel(QWEN)).rejects.toThrow("WebAssembly is not available in this page, so local models cannot run. Switch to a cloud model.");
  expect(engines.loads).toEqual([]);
});

test("generation without a model, or for another model than the resident one, fails with its code", async () => {
  await expect(service.generateText("x")).rejects.toMatchObject({ code: "not_loaded", message: "No local model is loaded. Load a model before generating." });
  await service.initializeModel(QWEN);
  await expect(service.generateText("x", { modelId: LLAMA })).rejects.toMatchObject({ code: "wrong_model" });
  await expect(service.chatCompletion({ modelId: LLAMA, messages: [] })).rejects.toMatchObject({ code: "wrong_model" });
  engines.answers = [{ pieces: [], error: "Cannot run decode when it is stop" }, { pieces: ["healed"] }];
  expect(await service.generateText("x", { modelId: QWEN })).toBe("healed");
  engines.answers = [{ pieces: ["part"], error: "kaboom" }];
  await expect(service.generateText("x")).rejects.toMatchObject({ code: "engine_error", message: "Local model generation failed: kaboom", details: { partialText: "part" } });
});

test("a chat completion answers an OpenAI body with the engine's tool calls", async () => {
  await service.initializeModel(QWEN);
  const call = { id: "local-tc-1", type: "function" as const, function: { name: "search", arguments: '{"q":"x"}' } };
  engines.answers = [{ pieces: [], toolCalls: [call] }];
  const body = await service.chatCompletion({ modelId: QWEN, messages: [{ role: "user", content: "find" }], tools: [{ type: "function", function: { name: "search" } }], max_tokens: 4000 });
  expect(body).toMatchObject({ choices: [{ message: { role: "assistant", content: null, tool_calls: [call] }, finish_reason: "tool_calls" }], usage: { prompt_tokens: 10 } });
  expect(engines.chats[0]).toMatchObject({ max_tokens: 2048, temperature: 0.7, tools: [{ function: { name: "search" } }] });
});

test("on the first load the core registry's local ids are checked against the engine's records, once", async () => {
  const shell = installFakeShell(({ message }) => {
    const ids = message.method === "models.local" ? [...LOCAL_MODELS.slice(1).map((entry) => entry.id), "Ghost-Model-q4f16_1-MLC"] : [];
    return JSON.stringify({ ok: true, value: ids.map((id) => ({ id, provider: "webllm" })) });
  });
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  try {
    const checked = new WebllmService({ ...deps, registryIds: registryLocalModelIds });
    await checked.initializeModel(QWEN);
    await checked.initializeModel(LLAMA);
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    expect(shell.posted.filter((posted) => posted.message.method === "models.local")).toHaveLength(1);
    expect(errors.mock.calls.map((call) => call[0])).toEqual([
      '[webllmService] registry model "Ghost-Model-q4f16_1-MLC" has no engine record; loading it would fail',
    ]);
    expect(warnings.mock.calls.map((call) => call[0])).toContain(
      `[webllmService] engine model "${LOCAL_MODELS[0]!.id}" is not in the registry; it is hidden from every picker`,
    );
  } finally {
    errors.mockRestore();
    warnings.mockRestore();
    shell.uninstall();
  }
});
