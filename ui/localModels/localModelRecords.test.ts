import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { engineModelRecords, LOCAL_MODELS, runnableLocalModelIds } from "./localCatalogue";
import {
  areLocalModelsEligible,
  isDiscoveredLocalModelId,
  isForceLoadLocalModels,
  purgeWebllmArtifacts,
  resetLocalModelMemory,
  sanitizeWebllmStoragePrefix,
  setDiscoveredLocalModelIds,
  setForceLoadLocalModels,
  setLocalModelsEligible,
  setWebllmStoragePrefix,
} from "./localModelStorage";
import { holdModelFiles, MemoryCacheStorage } from "./testing/memoryCaches";
import { JOURNAL_KEY, parseLoadError, WebllmCache } from "./webllmCache";

beforeEach(() => {
  localStorage.clear();
  resetLocalModelMemory();
  vi.useFakeTimers({ shouldAdvanceTime: true, advanceTimeDelta: 50 });
});

afterEach(() => vi.useRealTimers());

test("the ten catalogue entries keep their order; each runs its ONNX export or says why it cannot", () => {
  expect(LOCAL_MODELS.map((entry) => entry.id)).toEqual(engineModelRecords("https://hub.test").map((record) => record.model_id));
  expect(LOCAL_MODELS).toHaveLength(10);
  expect(runnableLocalModelIds()).toEqual([
    "Qwen2.5-1.5B-Instruct-q4f16_1-MLC",
    "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC",
    "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC",
    "Llama-3.2-3B-Instruct-q4f32_1-MLC",
  ]);
  for (const entry of LOCAL_MODELS) expect(entry.onnx !== null || /^Not available on this machine: /.test(entry.unavailableReason ?? "")).toBe(true);
  const hermes = engineModelRecords("https://hub.test/")[5]!;
  expect(hermes).toMatchObject({ vram_required_MB: 4876, low_resource_required: false, required_features: ["shader-f16"], overrides: { context_window_size: 4096, repetition_penalty: 1.1 } });
  expect(engineModelRecords("https://hub.test")[0]!.model).toBe("https://hub.test/onnx-community/Qwen2.5-1.5B-Instruct/resolve/main/");
});

test.each([
  ["my profile!!", "my_profile_"],
  ["!!", "_"],
  ["", "webllm"],
  ["   ", "webllm"],
  ["  team-a  ", "team-a"],
  ["a".repeat(60), "a".repeat(48)],
  ["x__y..z", "x_y_z"],
])("the prefix %j is stored as %j", (typed, stored) => {
  expect(sanitizeWebllmStoragePrefix(typed)).toBe(stored);
});

test.each([
  ["team-a", ["team-a/config", "team-a/wasm", "team-a/model"]],
  ["webllm", ["webllm/config", "webllm/wasm", "webllm/model", "webllm", "tvmjs", "ArtifactIndexedDBCache"]],
])("purging with the prefix %s deletes exactly its caches", async (prefix, names) => {
  setWebllmStoragePrefix(prefix);
  expect((globalThis as Record<string, unknown>).__KESTRIVEL_WEBLLM_IDB_PREFIX__).toBe(prefix);
  const storage = new MemoryCacheStorage();
  await purgeWebllmArtifacts(storage);
  expect(storage.deleted).toEqual(names);
});

test("the flags: offered unless exactly false, force-load only when exactly true and removed when off", () => {
  expect(areLocalModelsEligible()).toBe(true);
  localStorage.setItem("quelt_local_models_eligible", "no");
  expect(areLocalModelsEligible()).toBe(true);
  setLocalModelsEligible(false);
  expect([localStorage.getItem("quelt_local_models_eligible"), areLocalModelsEligible()]).toEqual(["false", false]);
  localStorage.setItem("quelt_force_load_local_models", "yes");
  expect(isForceLoadLocalModels()).toBe(false);
  setForceLoadLocalModels(true);
  expect(isForceLoadLocalModels()).toBe(true);
  setForceLoadLocalModels(false);
  expect(localStorage.getItem("quelt_force_load_local_models")).toBeNull();
});

test("before the engine service sets the allow-list every id passes; afterwards only its members", () => {
  expect(isDiscoveredLocalModelId("Anything-MLC")).toBe(true);
  setDiscoveredLocalModelIds(["Llama-3.2-3B-Instruct-q4f32_1-MLC"]);
  expect(isDiscoveredLocalModelId("Anything-MLC")).toBe(false);
  expect(isDiscoveredLocalModelId("Llama-3.2-3B-Instruct-q4f32_1-MLC")).toBe(true);
});

test.each([
  [
    "ArtifactIndexedDBCache failed to fetch: https://huggingface.co/mlc-ai/Llama-3.2-3B-Instruct-q4f32_1-MLC/resolve/main/params_shard_3.bin",
    { type: "indexeddb_fetch", modelId: "mlc-ai/Llama-3.2-3B-Instruct-q4f32_1-MLC", shardFile: "params_shard_3.bin", suggestedAction: "clear_model", recoverable: true, message: 'Model cache corrupted or incomplete. Shard file "params_shard_3.bin" could not be loaded from IndexedDB.' },
  ],
  ["ArtifactIndexedDBCache failed to fetch", { type: "indexeddb_fetch", suggestedAction: "clear_all", message: 'Model cache corrupted or incomplete. Shard file "unknown" could not be loaded from IndexedDB.' }],
  ["cannot read mlc-chat-config.json", { type: "indexeddb_fetch", shardFile: "cannot read mlc-chat-config.json", suggestedAction: "clear_all" }],
  ["InvalidStateError: gone", { type: "indexeddb_connection", suggestedAction: "clear_all" }],
  ["NetworkError when attempting", { type: "cache_api", suggestedAction: "clear_all" }],
  ["QuotaExceededError", { type: "quota", suggestedAction: "check_storage", message: "Not enough storage space to download this model." }],
  ["Storage QUOTA reached", { type: "quota" }],
  ["Failed to fetch", { type: "network", suggestedAction: "retry", recoverable: true }],
  ["Network error while fetching onnx/model_q4.onnx: socket hang up", { type: "network", suggestedAction: "retry" }],
  ["something odd", { type: "unknown", message: "something odd", recoverable: false, suggestedAction: "clear_all" }],
  ["", { type: "unknown", message: "An unknown error occurred while loading the model." }],
])("the load error %j classifies as %o", (message, expected) => {
  expect(parseLoadError(new Error(message))).toMatchObject(expected);
});

function journalOn(storage: MemoryCacheStorage, now: () => number) {
  return new WebllmCache({
    storage: () => storage,
    kv: () => localStorage,
    hub: () => "https://hub.test",
    prefix: () => "webllm",
    now,
    estimate: async () => ({ usage: 25, quota: 100 }),
  });
}

test("a complete journal entry whose model files are gone is marked incomplete on the next check, which answers false", async () => {
  const storage = new MemoryCacheStorage();
  await holdModelFiles(storage, "https://hub.test", "onnx-community/Qwen2.5-1.5B-Instruct", false);
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const journal = journalOn(storage, () => Date.now());
  journal.updateCacheInfo("Qwen2.5-1.5B-Instruct-q4f16_1-MLC", 1600 * 1_048_576, true);
  expect(await journal.isModelCached("Qwen2.5-1.5B-Instruct-q4f16_1-MLC")).toBe(false);
  expect(journal.getCachedModels()).toMatchObject([{ modelId: "Qwen2.5-1.5B-Instruct-q4f16_1-MLC", isComplete: false }]);
  expect(warn).toHaveBeenCalledWith('[webllmCache] LM-4: metadata claims "Qwen2.5-1.5B-Instruct-q4f16_1-MLC" complete but no IndexedDB shards found — marking incomplete');
  expect(JSON.parse(localStorage.getItem(JOURNAL_KEY)!)[0].isComplete).toBe(false);
});

test("two checks within 30 s probe the cache once; a journal change or 30 s later probes again", async () => {
  const storage = new MemoryCacheStorage();
  await holdModelFiles(storage, "https://hub.test", "onnx-community/Qwen2.5-1.5B-Instruct", true);
  const probes = vi.spyOn(storage, "has");
  let now = 1_000_000;
  const journal = journalOn(storage, () => now);
  journal.updateCacheInfo("Qwen2.5-1.5B-Instruct-q4f16_1-MLC", 10, true);
  expect(await journal.isModelCached("Qwen2.5-1.5B-Instruct-q4f16_1-MLC")).toBe(true);
  now += 29_000;
  expect(await journal.isModelCached("Qwen2.5-1.5B-Instruct-q4f16_1-MLC")).toBe(true);
  expect(probes).toHaveBeenCalledTimes(1);
  now += 2_000;
  await journal.isModelCached("Qwen2.5-1.5B-Instruct-q4f16_1-MLC");
  expect(probes).toHaveBeenCalledTimes(2);
  journal.updateCacheInfo("Qwen2.5-1.5B-Instruct-q4f16_1-MLC", 10, true);
  await journal.isModelCached("Qwen2.5-1.5B-Instruct-q4f16_1-MLC");
  expect(probes).toHaveBeenCalledTimes(3);
});

test("a damaged journal reads as empty; sizes add up; the quota is read from the estimate", async () => {
  const journal = journalOn(new MemoryCacheStorage(), () => 5);
  localStorage.setItem(JOURNAL_KEY, "{not json");
  expect(journal.getCachedModels()).toEqual([]);
  journal.updateCacheInfo("a", 100, true);
  journal.updateCacheInfo("b", 50, false);
  expect([journal.getTotalCacheSize(), journal.getModelCacheSize("b"), journal.getModelCacheSize("c")]).toEqual([150, 50, 0]);
  expect(await journal.checkStorageQuota()).toEqual({ used: 25, available: 75, percentUsed: 25 });
});

test("deleting one model wipes every engine cache and the journal keeps the others; a hard reset leaves nothing", async () => {
  const storage = new MemoryCacheStorage();
  await holdModelFiles(storage, "https://hub.test", "onnx-community/Qwen2.5-1.5B-Instruct", true);
  await holdModelFiles(storage, "https://hub.test", "onnx-community/Llama-3.2-3B-Instruct", true);
  const journal = journalOn(storage, () => Date.now());
  journal.updateCacheInfo("Qwen2.5-1.5B-Instruct-q4f16_1-MLC", 10, true);
  journal.updateCacheInfo("Llama-3.2-3B-Instruct-q4f32_1-MLC", 20, true);
  await journal.clearModelCacheCompletely("Qwen2.5-1.5B-Instruct-q4f16_1-MLC");
  expect(journal.getCachedModels().map((entry) => entry.modelId)).toEqual(["Llama-3.2-3B-Instruct-q4f32_1-MLC"]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  expect(await journal.isModelCached("Llama-3.2-3B-Instruct-q4f32_1-MLC")).toBe(false);
  await journal.hardResetWebLLM();
  expect(localStorage.getItem(JOURNAL_KEY)).toBeNull();
  expect(await storage.keys()).toEqual([]);
});
