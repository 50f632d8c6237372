// Makes the browser's cache storage safe to call: a missing one is replaced by
// an empty cache, a failing one degrades to empty results. Imported first by the
// entry module so that no other module touches `caches` before it.

export const CACHE_GUARD_WARNING = "[cacheStorageGuard] Cache API unavailable — degrading to no-op";

/** A cache that holds nothing and keeps nothing. */
export function createEmptyCache(): Cache {
  const cache = {
    keys: async () => [],
    match: async () => undefined,
    matchAll: async () => [],
    add: async () => undefined,
    addAll: async () => undefined,
    put: async () => undefined,
    delete: async () => false,
  };
  return cache as unknown as Cache;
}

/** A cache storage whose caches are all empty. */
export function createEmptyCacheStorage(): CacheStorage {
  const storage = {
    open: async () => createEmptyCache(),
    keys: async () => [],
    delete: async () => false,
    has: async () => false,
    match: async () => undefined,
  };
  return storage as unknown as CacheStorage;
}

type Warn = (message: string, error: unknown) => void;

/** Wraps one operation so that a throw or a rejection warns and gives `fallback()`. */
function guarded<A extends unknown[], R>(
  operation: (...args: A) => Promise<R>,
  fallback: () => R,
  warn: Warn,
): (...args: A) => Promise<R> {
  return async (...args: A) => {
    try {
      return await operation(...args);
    } catch (error) {
      warn(CACHE_GUARD_WARNING, error);
      return fallback();
    }
  };
}

/** Installs the guard on `scope`; the warning is written at most once per installation. */
export function installCacheStorageGuard(
  scope: { caches?: CacheStorage } | undefined,
  log: Pick<Console, "warn"> = console,
): void {
  if (!scope) return;
  let warned = false;
  const warnOnce: Warn = (message, error) => {
    if (warned) return;
    warned = true;
    log.warn(message, error);
  };
  try {
    const storage = scope.caches;
    if (storage === undefined || storage === null) {
      Object.defineProperty(scope, "caches", { value: createEmptyCacheStorage(), configurable: true, writable: true });
      return;
    }
    const open = storage.open.bind(storage);
    const keys = storage.keys.bind(storage);
    const remove = storage.delete.bind(storage);
    const has = storage.has.bind(storage);
    storage.open = guarded(open, createEmptyCache, warnOnce);
    storage.keys = guarded(keys, () => [], warnOnce);
    storage.delete = guarded(remove, () => false, warnOnce);
    storage.has = guarded(has, () => false, warnOnce);
  } catch (error) {
    warnOnce(CACHE_GUARD_WARNING, error);
  }
}

installCacheStorageGuard(typeof globalThis === "undefined" ? undefined : (globalThis as { caches?: CacheStorage }));
