// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { CACHE_GUARD_WARNING, installCacheStorageGuard } from "./cacheStorageGuard";

describe("installCacheStorageGuard", () => {
  test("missing cache storage becomes the empty cache, silently", async () => {
    const scope: { caches?: CacheStorage } = {};
    const log = { warn: vi.fn() };
    installCacheStorageGuard(scope, log);
    const cache = await scope.caches!.open("models");
    expect(await cache.keys()).toEqual([]);
    expect(await cache.match("/a")).toBeUndefined();
    await cache.put("/a", new Response("x"));
    expect(await cache.delete("/a")).toBe(false);
    expect(await scope.caches!.keys()).toEqual([]);
    expect(await scope.caches!.has("models")).toBe(false);
    expect(await scope.caches!.delete("models")).toBe(false);
    expect(await scope.caches!.match("/a")).toBeUndefined();
    expect(log.warn).not.toHaveBeenCalled();
  });

  test("failing operations give empty results and warn once", async () => {
    const failure = new DOMException("no storage", "SecurityError");
    const match = vi.fn(async () => undefined);
    const storage = {
      open: vi.fn(async () => {
        throw failure;
      }),
      keys: vi.fn(() => {
        throw failure;
      }),
      delete: vi.fn(async () => {
        throw failure;
      }),
      has: vi.fn(async () => {
        throw failure;
      }),
      match,
    };
    const scope = { caches: storage as unknown as CacheStorage };
    const log = { warn: vi.fn() };
    installCacheStorageGuard(scope, log);

    expect(await (await scope.caches.open("a")).keys()).toEqual([]);
    expect(await scope.caches.open("b")).toBeDefined();
    expect(await scope.caches.keys()).toEqual([]);
    expect(await scope.caches.delete("a")).toBe(false);
    expect(await scope.caches.has("a")).toBe(false);
    expect(scope.caches.match).toBe(match);
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(log.warn).toHaveBeenCalledWith(CACHE_GUARD_WARNING, failure);
  });

  test("working operations pass their results through", async () => {
    const opened = { name: "real" };
    const storage = {
      open: async (name: string) => ({ ...opened, name }),
      keys: async () => ["a"],
      delete: async () => true,
      has: async () => true,
      match: async () => undefined,
    };
    const scope = { caches: storage as unknown as CacheStorage };
    const log = { warn: vi.fn() };
    installCacheStorageGuard(scope, log);
    expect(await scope.caches.open("x")).toEqual({ name: "x" });
    expect(await scope.caches.keys()).toEqual(["a"]);
    expect(await scope.caches.delete("a")).toBe(true);
    expect(await scope.caches.has("a")).toBe(true);
    expect(log.warn).not.toHaveBeenCalled();
  });
});
