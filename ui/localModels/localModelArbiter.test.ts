import { beforeEach, expect, test, vi } from "vitest";
import { resetLocalModelMemory } from "./localModelStorage";
import { IDLE_TIMEOUT_LOG, LocalModelArbiter, type ArbiterDeps } from "./localModelArbiter";
import { MemoryCacheStorage } from "./testing/memoryCaches";
import { deferred, ScriptedEngines } from "./testing/scriptedEngine";
import { testCache, testEngineService } from "./testing/engineService";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const CODER = "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC";
const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";

/** A service whose busy flags the test sets; the clock moves only when the arbiter sleeps. */
function fakeService() {
  const state = { resident: null as string | null, loading: false, inFlight: false, generating: false, sinceGeneration: Number.POSITIVE_INFINITY };
  const loads: string[] = [];
  const gates: Array<() => void> = [];
  const service: ArbiterDeps["service"] = {
    getCurrentModel: () => state.resident,
    isModelLoaded: () => state.resident !== null,
    isInitializingModel: () => state.loading,
    isCallInFlight: () => state.inFlight,
    isGenerating: () => state.generating,
    msSinceLastGeneration: () => state.sinceGeneration,
    initializeModel: async (modelId) => {
      loads.push(modelId);
      await new Promise<void>((resolve) => gates.push(resolve));
      state.resident = modelId;
    },
  };
  return { state, loads, gates, service };
}

function clock(onSleep: (now: number) => void = () => {}) {
  let now = 0;
  return { now: () => now, sleep: async (ms: number) => void onSleep((now += ms)) };
}

beforeEach(() => {
  localStorage.clear();
  resetLocalModelMemory();
});

test("waiting requests are served by priority, equal priorities in arrival order, and requests for one model share its load", async () => {
  const fake = fakeService();
  const arbiter = new LocalModelArbiter({ service: fake.service, ...clock() });
  const served: string[] = [];
  const first = arbiter.requestModel(QWEN, "background").then(() => served.push("qwen"));
  await vi.waitFor(() => expect(fake.loads).toEqual([QWEN]));
  const requests = [
    arbiter.requestModel(LLAMA, "background").then(() => served.push("llama bg")),
    arbiter.requestModel(CODER, "zorne-task").then(() => served.push("coder task")),
    arbiter.requestModel(LLAMA, "interactive").then(() => served.push("llama now")),
  ];
  expect(arbiter.waiting()).toEqual([
    { modelId: LLAMA, priority: "interactive" },
    { modelId: CODER, priority: "zorne-task" },
    { modelId: LLAMA, priority: "background" },
  ]);
  for (let i = 0; i < 3; i += 1) {
    await vi.waitFor(() => expect(fake.gates.length).toBeGreaterThan(0));
    fake.gates.shift()!();
  }
  await Promise.all([first, ...requests]);
  expect(fake.loads).toEqual([QWEN, LLAMA, CODER]);
  expect(served).toEqual(["qwen", "llama now", "llama bg", "coder task"]);
});

test.each([
  ["interactive waits while a call is in flight and swaps once it ends", "interactive", { inFlight: true }, 3_000, 3_000, false],
  ["interactive gives up waiting after 15 s and swaps anyway", "interactive", { inFlight: true }, null, 15_000, true],
  ["background waits until 5 s after the last generation", "background", { sinceGeneration: 1_000 }, null, 4_000, false],
  ["background waits at most 120 s for a generation that does not end", "background", { generating: true }, null, 120_000, true],
  ["zorne-task is not held by a call that only reads, once 5 s passed", "zorne-task", { inFlight: true, sinceGeneration: 10_000 }, null, 0, false],
] as const)("%s", async (_, priority, busy, freeAt, swapAt, timedOut) => {
  const fake = fakeService();
  Object.assign(fake.state, busy);
  const time = clock((now) => {
    if ("sinceGeneration" in busy && !("inFlight" in busy)) fake.state.sinceGeneration = busy.sinceGeneration + now;
    if (freeAt !== null && now >= freeAt) fake.state.inFlight = false;
  });
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const arbiter = new LocalModelArbiter({ service: fake.service, ...time });
  const request = arbiter.requestModel(QWEN, priority);
  await vi.waitFor(() => expect(fake.loads).toEqual([QWEN]));
  expect(time.now()).toBe(swapAt);
  expect(warn.mock.calls.some((call) => call[0] === IDLE_TIMEOUT_LOG)).toBe(timedOut);
  fake.gates.shift()!();
  await request;
});

test("through the engine service, a request for another model evicts the resident one; a request for the resident model returns at once", async () => {
  const engines = new ScriptedEngines();
  const service = testEngineService(engines.create, testCache(new MemoryCacheStorage(), localStorage, () => "h", () => 0), () => "h");
  const events: string[] = [];
  service.subscribeLocalModelEvents((event) => events.push(`${event.type} ${event.modelId}`));
  const arbiter = new LocalModelArbiter({ service, now: () => Date.now(), sleep: async () => {} });
  await arbiter.requestModel(QWEN);
  const gate = deferred();
  engines.loadGate = gate.promise;
  const swap = arbiter.requestModel(LLAMA, "zorne-task");
  await vi.waitFor(() => expect(engines.loads).toEqual([QWEN, LLAMA]));
  expect(service.getCurrentModel()).toBeNull();
  gate.resolve();
  await swap;
  engines.loadGate = null;
  await arbiter.requestModel(LLAMA);
  expect(engines.loads).toEqual([QWEN, LLAMA]);
  expect(events).toEqual([`loaded ${QWEN}`, `unloaded ${QWEN}`, `loaded ${LLAMA}`]);
  expect(engines.calls).toContain("unload");
});
