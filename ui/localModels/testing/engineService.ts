// The engine service as the local-models tests build it: a cache journal over
// a test's cache storage and key-value store, and a service over an engine
// factory whose retries never wait and whose registry lists every catalogue
// model. Test code only; page thread.

import { LOCAL_MODELS } from "../localCatalogue";
import type { LocalEngineFactory } from "../localEngine";
import type { KeyValueStore } from "../localModelStorage";
import type { CacheStorageLike } from "../modelDownload";
import { WebllmCache } from "../webllmCache";
import { WebllmService } from "../webllmService";

/** A key-value store in memory, apart from the page's local storage. */
export function memoryKv(): KeyValueStore {
  const values = new Map<string, string>();
  return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value), removeItem: (key) => void values.delete(key) };
}

/** The model cache journal over `storage` and `kv`, for models from `hub`. */
export function testCache(storage: CacheStorageLike, kv: KeyValueStore, hub: () => string, now: () => number = () => Date.now()): WebllmCache {
  return new WebllmCache({ storage: () => storage, kv: () => kv, hub, prefix: () => "webllm", now, estimate: async () => undefined });
}

/** The engine service over `createEngine` and `cache`, loading from `hub`. */
export function testEngineService(createEngine: LocalEngineFactory, cache: WebllmCache, hub: () => string): WebllmService {
  return new WebllmService({
    createEngine,
    cache,
    now: () => Date.now(),
    sleep: async () => {},
    scope: { WebAssembly: {}, Worker: class {} },
    hub,
    prefix: () => "webllm",
    registryIds: async () => LOCAL_MODELS.map((entry) => entry.id),
  });
}
