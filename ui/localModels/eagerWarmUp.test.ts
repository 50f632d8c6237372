import { expect, test, vi } from "vitest";
import { getConfiguredLocalChatModel, scheduleEagerWarmUp, type WarmUpDeps } from "./eagerWarmUp";

const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";

test.each([
  ["a cached local model routed to code generation is loaded in the background when idle", {}, [[LLAMA, "background"]]],
  ["nothing when local models are not offered", { eligible: () => false }, []],
  ["nothing when the routed model is not local", { configuredModel: async () => null }, []],
  ["nothing when a model is already loaded", { loaded: true }, []],
  ["nothing when the model is not downloaded", { isCached: async () => false }, []],
] as const)("%s", async (_, overrides, expected) => {
  const requests: unknown[][] = [];
  let idle: (() => void) | null = null;
  const deps: WarmUpDeps = {
    arbiter: { requestModel: async (...args) => void requests.push(args) },
    service: { isModelLoaded: () => "loaded" in overrides, isInitializingModel: () => false },
    eligible: () => true,
    configuredModel: async () => LLAMA,
    isCached: async () => true,
    whenIdle: (work) => (idle = work),
    ...overrides,
  };
  const done = scheduleEagerWarmUp(deps);
  await vi.waitFor(() => expect(idle !== null || requests.length > 0 || expected.length === 0).toBe(true));
  if (expected.length > 0) expect(requests).toEqual([]);
  (idle as (() => void) | null)?.();
  await done;
  expect(requests).toEqual(expected);
});

test("a failing warm-up is logged", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await scheduleEagerWarmUp({
    arbiter: { requestModel: async () => Promise.reject(new Error("no room")) },
    service: { isModelLoaded: () => false, isInitializingModel: () => false },
    eligible: () => true,
    configuredModel: async () => LLAMA,
    isCached: async () => true,
    whenIdle: (work) => work(),
  });
  expect(error).toHaveBeenCalledWith("[LocalModelArbiter] eager warm-up failed", expect.any(Error));
});

test("the configured local chat model is the code-generation model when it is local", async () => {
  const routing = (provider: string) => async () => ({ resolved: { CODE_GEN: { id: LLAMA, provider } } });
  expect(await getConfiguredLocalChatModel(routing("webllm"))).toBe(LLAMA);
  expect(await getConfiguredLocalChatModel(routing("openai"))).toBeNull();
});
