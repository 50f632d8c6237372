// The journal of downloaded local models ("webllm_cache_info"), the probe that
// checks a journal entry against the engine's model cache, the classification
// of load errors, and the clearing of the engine's caches. The engine keeps a
// model's files in the cache named by the storage prefix + "/model" and the
// hub's listings in prefix + "/config" (see modelDownload.ts).

import { localModelEntry } from "./localCatalogue";
import {
  browserCaches,
  getLocalModelHub,
  getWebllmStoragePrefix,
  purgeWebllmArtifacts,
  webllmDatabaseNames,
  type KeyValueStore,
} from "./localModelStorage";
import { ChecksumMismatchError, dropModelFiles, holdsModelFiles, isPieceUrl, listedBytes, type CacheStorageLike } from "./modelDownload";

export const JOURNAL_KEY = "webllm_cache_info";
export const PROBE_MEMORY_MS = 30_000;
export const PROBE_OPEN_LIMIT_MS = 3_000;

export interface ModelCacheEntry {
  modelId: string;
  size: number;
  timestamp: number;
  isComplete: boolean;
}

export type LocalLoadErrorType = "checksum" | "indexeddb_fetch" | "indexeddb_connection" | "cache_api" | "quota" | "network" | "unknown";

export interface LocalLoadErrorInfo {
  type: LocalLoadErrorType;
  modelId?: string;
  shardFile?: string;
  message: string;
  recoverable: boolean;
  suggestedAction: "clear_model" | "clear_all" | "check_storage" | "retry";
}

type ProbeAnswer = boolean | "unknown";

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function parseLoadError(error: unknown): LocalLoadErrorInfo {
  const text = describe(error);
  // Damaged bytes are no network failure: fetching again helps only when the damage came on the way.
  if (error instanceof ChecksumMismatchError) {
    return {
      type: "checksum",
      shardFile: error.path,
      message: `The model file "${error.path}" did not match the model hub's checksum, again after fetching it anew, so it was discarded. The hub's copy may be damaged: try later or pick another model.`,
      recoverable: true,
      suggestedAction: "retry",
    };
  }
  if (text.includes("ArtifactIndexedDBCache failed to fetch")) {
    const found = /https?:\/\/[^\s"']*?\/([^\s"'/]+(?:\/[^\s"'/]+)?)\/resolve\/main\/([^\s"']+)/.exec(text);
    const modelId = found?.[1];
    const shardFile = found?.[2];
    return {
      type: "indexeddb_fetch",
      ...(modelId ? { modelId } : {}),
      ...(shardFile ? { shardFile } : {}),
      message: `Model cache corrupted or incomplete. Shard file "${shardFile ?? "unknown"}" could not be loaded from IndexedDB.`,
      recoverable: true,
      suggestedAction: modelId ? "clear_model" : "clear_all",
    };
  }
  if (text.includes("mlc-chat-config.json")) {
    return {
      type: "indexeddb_fetch",
      shardFile: text.slice(0, 120),
      message: "The model configuration (mlc-chat-config.json) could not be loaded from cache.",
      recoverable: true,
      suggestedAction: "clear_all",
    };
  }
  if (["InvalidStateError", "database connection is closing", "UnknownError", "Internal error"].some((mark) => text.includes(mark))) {
    return {
      type: "indexeddb_connection",
      message: "The browser database connection failed. Clearing the cache usually fixes this.",
      recoverable: true,
      suggestedAction: "clear_all",
    };
  }
  if (text.includes("Cache.add") || text.includes("NetworkError")) {
    return { type: "cache_api", message: "A browser cache error occurred while fetching model files.", recoverable: true, suggestedAction: "clear_all" };
  }
  const lower = text.toLowerCase();
  if (text.includes("QuotaExceededError") || lower.includes("quota")) {
    return { type: "quota", message: "Not enough storage space to download this model.", recoverable: true, suggestedAction: "check_storage" };
  }
  if (text.includes("fetch") || lower.includes("network")) {
    return {
      type: "network",
      message: "A network error occurred while downloading the model. Check your connection.",
      recoverable: true,
      suggestedAction: "retry",
    };
  }
  return { type: "unknown", message: text || "An unknown error occurred while loading the model.", recoverable: false, suggestedAction: "clear_all" };
}

function withLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timed out")), ms);
    work.then(
      (value) => (clearTimeout(timer), resolve(value)),
      (error: unknown) => (clearTimeout(timer), reject(error)),
    );
  });
}

export interface WebllmCacheDeps {
  storage: () => CacheStorageLike | null;
  kv: () => KeyValueStore | null;
  hub: () => string;
  prefix: () => string;
  now: () => number;
  estimate: () => Promise<{ usage?: number; quota?: number } | undefined>;
  /** Copies each journal write to the core's key-value store (null removes it). */
  mirror?: (key: string, value: string | null) => void;
}

function pageKv(): KeyValueStore | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

const pageDeps = (): WebllmCacheDeps => ({
  storage: () => browserCaches() as CacheStorageLike | null,
  kv: pageKv,
  hub: getLocalModelHub,
  prefix: getWebllmStoragePrefix,
  now: () => Date.now(),
  estimate: async () => (typeof navigator !== "undefined" && navigator.storage?.estimate ? navigator.storage.estimate() : undefined),
});

export class WebllmCache {
  private readonly probes = new Map<string, { at: number; answer: ProbeAnswer }>();

  constructor(private readonly deps: WebllmCacheDeps = pageDeps()) {}

  /** Sets where journal writes are copied to. */
  mirrorTo(mirror: (key: string, value: string | null) => void): void {
    this.deps.mirror = mirror;
  }

  getCachedModels(): ModelCacheEntry[] {
    try {
      const text = this.deps.kv()?.getItem(JOURNAL_KEY);
      if (!text) return [];
      const parsed: unknown = JSON.parse(text);
      if (!Array.isArray(parsed)) return [];
      return parsed.filter(
        (entry): entry is ModelCacheEntry =>
          typeof entry === "object" && entry !== null && typeof entry.modelId === "string" && typeof entry.size === "number",
      );
    } catch {
      return [];
    }
  }

  private persist(entries: ModelCacheEntry[]): void {
    try {
      const kv = this.deps.kv();
      if (!kv) throw new Error("no key-value storage");
      const text = JSON.stringify(entries);
      kv.setItem(JOURNAL_KEY, text);
      this.deps.mirror?.(JOURNAL_KEY, text);
    } catch (error) {
      console.error("[webllmCache] failed to persist cache journal", error);
    }
  }

  updateCacheInfo(modelId: string, size: number, isComplete: boolean): void {
    const entries = this.getCachedModels().filter((entry) => entry.modelId !== modelId);
    entries.push({ modelId, size, timestamp: this.deps.now(), isComplete });
    this.persist(entries);
    this.probes.delete(modelId);
  }

  removeCacheInfo(modelId: string): void {
    this.persist(this.getCachedModels().filter((entry) => entry.modelId !== modelId));
    this.probes.delete(modelId);
  }

  getModelCacheSize(modelId: string): number {
    return this.getCachedModels().find((entry) => entry.modelId === modelId)?.size ?? 0;
  }

  getTotalCacheSize(): number {
    return this.getCachedModels().reduce((sum, entry) => sum + entry.size, 0);
  }

  private async holdsFiles(modelId: string): Promise<ProbeAnswer> {
    const onnx = localModelEntry(modelId)?.onnx;
    if (!onnx) return false;
    const storage = this.deps.storage();
    if (!storage) return "unknown";
    const names = webllmDatabaseNames(this.deps.prefix());
    try {
      if (!(await withLimit(storage.has(names.model), PROBE_OPEN_LIMIT_MS))) return false;
      const [files, listings] = await withLimit(Promise.all([storage.open(names.model), storage.open(names.config)]), PROBE_OPEN_LIMIT_MS);
      return await holdsModelFiles(files, listings, this.deps.hub(), onnx);
    } catch {
      return "unknown";
    }
  }

  /** Whether the engine's model cache holds the model's files; remembered for 30 s per model. */
  async probe(modelId: string): Promise<ProbeAnswer> {
    const kept = this.probes.get(modelId);
    if (kept && this.deps.now() - kept.at < PROBE_MEMORY_MS) return kept.answer;
    const answer = await this.holdsFiles(modelId);
    this.probes.set(modelId, { at: this.deps.now(), answer });
    return answer;
  }

  async isModelCached(modelId: string): Promise<boolean> {
    const entry = this.getCachedModels().find((item) => item.modelId === modelId);
    if (entry?.isComplete) {
      const answer = await this.probe(modelId);
      if (answer === false) {
        console.warn(`[webllmCache] LM-4: metadata claims "${modelId}" complete but no IndexedDB shards found — marking incomplete`);
        this.updateCacheInfo(modelId, entry.size, false);
        this.probes.set(modelId, { at: this.deps.now(), answer: false });
        return false;
      }
      return true;
    }
    try {
      return (await this.holdsFiles(modelId)) === true;
    } catch {
      return false;
    }
  }

  async checkStorageQuota(): Promise<{ used: number; available: number; percentUsed: number } | undefined> {
    try {
      const estimate = await this.deps.estimate();
      if (!estimate || typeof estimate.quota !== "number") return undefined;
      const used = estimate.usage ?? 0;
      return { used, available: estimate.quota - used, percentUsed: estimate.quota > 0 ? (used / estimate.quota) * 100 : 0 };
    } catch {
      return undefined;
    }
  }

  forgetProbes(): void {
    this.probes.clear();
  }

  async clearModelCache(modelId: string): Promise<void> {
    const onnx = localModelEntry(modelId)?.onnx;
    try {
      const storage = this.deps.storage();
      if (storage && onnx) await dropModelFiles(await storage.open(webllmDatabaseNames(this.deps.prefix()).model), onnx.repo);
    } catch (error) {
      console.error("[webllmCache] clearModelCache: Cache API cleanup failed", error);
    }
    this.removeCacheInfo(modelId);
  }

  /** The bytes of the files the model's download fetched (from the hub's listing kept with them); null before one. */
  async fetchedBytes(modelId: string): Promise<number | null> {
    const onnx = localModelEntry(modelId)?.onnx;
    const storage = this.deps.storage();
    if (!onnx || !storage) return null;
    return listedBytes(await storage.open(webllmDatabaseNames(this.deps.prefix()).config), this.deps.hub(), onnx).catch(() => null);
  }

  /** Pieces of files whose fetch has not finished (a failed or stopped download): how many, and their bytes. */
  async unfinishedPieces(): Promise<{ count: number; bytes: number }> {
    const storage = this.deps.storage();
    if (!storage) return { count: 0, bytes: 0 };
    const files = await storage.open(webllmDatabaseNames(this.deps.prefix()).model);
    let count = 0;
    let bytes = 0;
    for (const key of await files.keys()) {
      if (!isPieceUrl(key.url)) continue;
      count += 1;
      bytes += (await (await files.match(key.url))?.blob())?.size ?? 0;
    }
    return { count, bytes };
  }

  /** Removes every piece of an unfinished fetch; the next download of those files starts from the beginning. */
  async removeUnfinishedPieces(): Promise<void> {
    const storage = this.deps.storage();
    if (!storage) return;
    const files = await storage.open(webllmDatabaseNames(this.deps.prefix()).model);
    for (const key of await files.keys()) if (isPieceUrl(key.url)) await files.delete(key.url);
  }

  async clearModelCacheCompletely(modelId: string): Promise<void> {
    await this.clearModelCache(modelId);
    try {
      await purgeWebllmArtifacts(this.deps.storage());
    } catch (error) {
      console.error("[webllmCache] clearModelCacheCompletely: artifact wipe failed", error);
    }
    this.forgetProbes();
  }

  async purgeCacheAPI(): Promise<void> {
    try {
      const storage = this.deps.storage();
      if (!storage) return;
      for (const name of await storage.keys()) if (name.includes("webllm")) await storage.delete(name).catch(() => false);
    } catch {
      // Nothing more to purge.
    }
  }

  async hardResetWebLLM(): Promise<void> {
    try {
      const kv = this.deps.kv();
      if (!kv) throw new Error("no key-value storage");
      kv.removeItem(JOURNAL_KEY);
      this.deps.mirror?.(JOURNAL_KEY, null);
    } catch (error) {
      console.error("[webllmCache] hardReset: journal remove failed", error);
    }
    try {
      await this.purgeCacheAPI();
    } catch (error) {
      console.error("[webllmCache] hardReset: purgeCacheAPI failed", error);
    }
    try {
      await purgeWebllmArtifacts(this.deps.storage());
    } catch (error) {
      console.error("[webllmCache] hardReset: artifact wipe failed", error);
    }
    this.forgetProbes();
  }
}

/** The page's one journal. */
export const webllmCache = new WebllmCache();
