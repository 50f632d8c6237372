import { expect, test, vi } from "vitest";
import { getWebllmStoragePrefix, setForceLoadLocalModels } from "./localModelStorage";
import { startLocalModels } from "./localModelsRuntime";
import { webllmCache } from "./webllmCache";

test("the page's local model settings and journal are copied to the core, and a setting only the core has is taken", async () => {
  localStorage.clear();
  localStorage.setItem("quelt_local_models_eligible", "false");
  const calls: Array<[string, Record<string, unknown>]> = [];
  const core: Record<string, string> = { kestrivel_webllm_idb_prefix: "team-a" };
  const runtime = startLocalModels(async (method, params) => {
    calls.push([method, params]);
    return method === "kv.get" ? (core[params.key as string] ?? null) : null;
  });
  expect(startLocalModels(async () => null)).toBe(runtime);
  await vi.waitFor(() => expect(getWebllmStoragePrefix()).toBe("team-a"));
  expect((globalThis as Record<string, unknown>).__KESTRIVEL_WEBLLM_IDB_PREFIX__).toBe("team-a");
  expect(calls).toContainEqual(["kv.set", { key: "quelt_local_models_eligible", value: "false" }]);
  setForceLoadLocalModels(true);
  setForceLoadLocalModels(false);
  webllmCache.updateCacheInfo("Llama-3.2-3B-Instruct-q4f32_1-MLC", 5, true);
  expect(calls).toContainEqual(["kv.set", { key: "quelt_force_load_local_models", value: "true" }]);
  expect(calls).toContainEqual(["kv.remove", { key: "quelt_force_load_local_models" }]);
  expect(calls.find(([method, params]) => method === "kv.set" && params.key === "webllm_cache_info")?.[1].value).toContain('"isComplete":true');
});
