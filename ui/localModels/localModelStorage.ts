// What the page keeps about local models outside the engine: the two user flags,
// the prefix that names the engine's caches, the model hub address downloads
// come from, the allow-list of loadable ids and the resident-model marker, and
// the deletion of the engine's caches.

export const ELIGIBLE_KEY = "quelt_local_models_eligible";
export const FORCE_LOAD_KEY = "quelt_force_load_local_models";
export const PREFIX_KEY = "kestrivel_webllm_idb_prefix";
export const HUB_KEY = "kestrivel_local_model_hub";
export const DEFAULT_PREFIX = "webllm";
export const DEFAULT_HUB = "https://huggingface.co";
export const LEGACY_CACHE_NAMES = ["webllm", "tvmjs", "ArtifactIndexedDBCache"] as const;
export const PREFIX_GLOBAL = "__KESTRIVEL_WEBLLM_IDB_PREFIX__";

/** The key-value storage these settings live in (the page's local storage). */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let store: KeyValueStore | null = null;

function kv(): KeyValueStore | null {
  if (store) return store;
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** Replaces the storage (tests); null goes back to the page's local storage. */
export function useKeyValueStore(next: KeyValueStore | null): void {
  store = next;
}

function read(key: string): string | null {
  try {
    return kv()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

let mirror: ((key: string, value: string | null) => void) | null = null;

/** The keys of this file that the core keeps a copy of. */
export const MIRRORED_KEYS = [ELIGIBLE_KEY, FORCE_LOAD_KEY, PREFIX_KEY, HUB_KEY] as const;

/** Copies every later write of these settings to `target` (the core's key-value store). */
export function mirrorLocalModelSettings(target: ((key: string, value: string | null) => void) | null): void {
  mirror = target;
}

/** The stored value of a mirrored key, or null. */
export function storedSetting(key: (typeof MIRRORED_KEYS)[number]): string | null {
  return read(key);
}

/** Takes the core's copy of a setting this page has no value for. */
export function adoptSetting(key: (typeof MIRRORED_KEYS)[number], value: string): void {
  if (read(key) !== null) return;
  try {
    kv()?.setItem(key, value);
  } catch {
    // Storage that refuses writes keeps the default.
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) kv()?.removeItem(key);
    else kv()?.setItem(key, value);
  } catch {
    // Storage that refuses writes keeps the default.
  }
  mirror?.(key, value);
}

export function areLocalModelsEligible(): boolean {
  return read(ELIGIBLE_KEY) !== "false";
}

export function setLocalModelsEligible(flag: boolean): void {
  write(ELIGIBLE_KEY, flag ? "true" : "false");
}

export function isForceLoadLocalModels(): boolean {
  return read(FORCE_LOAD_KEY) === "true";
}

export function setForceLoadLocalModels(flag: boolean): void {
  write(FORCE_LOAD_KEY, flag ? "true" : null);
}

export function sanitizeWebllmStoragePrefix(text: string): string {
  const cleaned = text
    .trim()
    .replace(/[^A-Za-z0-9_-]/g, "_")
    .replace(/_+/g, "_")
    .slice(0, 48);
  return cleaned === "" ? DEFAULT_PREFIX : cleaned;
}

export function getWebllmStoragePrefix(): string {
  const stored = read(PREFIX_KEY);
  return stored === null ? DEFAULT_PREFIX : sanitizeWebllmStoragePrefix(stored);
}

function publishPrefix(prefix: string): void {
  (globalThis as Record<string, unknown>)[PREFIX_GLOBAL] = prefix;
}

export function setWebllmStoragePrefix(text: string): string {
  const prefix = sanitizeWebllmStoragePrefix(text);
  write(PREFIX_KEY, prefix);
  publishPrefix(prefix);
  return prefix;
}

/** Publishes the stored prefix where the engine reads it; called when the page starts. */
export function publishWebllmStoragePrefix(): string {
  const prefix = getWebllmStoragePrefix();
  publishPrefix(prefix);
  return prefix;
}

/** The prefix the engine was told about, or the default when none was published. */
export function publishedWebllmStoragePrefix(): string {
  const value = (globalThis as Record<string, unknown>)[PREFIX_GLOBAL];
  return typeof value === "string" && value !== "" ? value : DEFAULT_PREFIX;
}

export function webllmDatabaseNames(prefix: string): { config: string; wasm: string; model: string } {
  return { config: `${prefix}/config`, wasm: `${prefix}/wasm`, model: `${prefix}/model` };
}

/** The model hub the downloads come from, without a trailing slash. */
export function getLocalModelHub(): string {
  const stored = read(HUB_KEY)?.trim();
  return (stored && /^https?:\/\//.test(stored) ? stored : DEFAULT_HUB).replace(/\/+$/, "");
}

export function setLocalModelHub(address: string | null): void {
  write(HUB_KEY, address === null || address.trim() === "" ? null : address.trim());
}

// ---- allow-list and resident marker ------------------------------------------

let discovered: Set<string> | null = null;

export function setDiscoveredLocalModelIds(ids: Iterable<string>): void {
  discovered = new Set(ids);
}

export function getDiscoveredLocalModelIds(): Set<string> {
  return new Set(discovered ?? []);
}

/** Before the engine service sets the list every id passes; afterwards only members. */
export function isDiscoveredLocalModelId(id: string): boolean {
  return discovered === null || discovered.has(id);
}

let resident: string | null = null;

export function setResidentLocalModelId(id: string | null): void {
  resident = id;
}

export function residentLocalModelId(): string | null {
  return resident;
}

export function isResidentLocalModel(id: string): boolean {
  return resident !== null && resident === id;
}

/** Forgets the allow-list and the resident marker (tests). */
export function resetLocalModelMemory(): void {
  discovered = null;
  resident = null;
}

// ---- deleting the engine's caches --------------------------------------------

/** The part of the browser's cache storage the deletion uses. */
export interface CacheNames {
  delete(name: string): Promise<boolean>;
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function withTimeout<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

export function browserCaches(): CacheNames | null {
  return typeof caches === "undefined" ? null : caches;
}

/** The cache names a purge deletes for `prefix`: its three, and the legacy names for the default prefix. */
export function purgeNames(prefix: string): string[] {
  const names: string[] = Object.values(webllmDatabaseNames(prefix));
  if (prefix === DEFAULT_PREFIX) for (const legacy of LEGACY_CACHE_NAMES) if (!names.includes(legacy)) names.push(legacy);
  return names;
}

/** Deletes the engine's caches one after another; a failing deletion is logged and the next goes on. Answers the names deleted. */
export async function purgeWebllmArtifacts(storage: CacheNames | null = browserCaches()): Promise<string[]> {
  const names = purgeNames(getWebllmStoragePrefix());
  const deleted: string[] = [];
  for (const [index, name] of names.entries()) {
    try {
      if (!storage) throw new Error("no cache storage in this page");
      await withTimeout(storage.delete(name), 60_000, `deleting ${name}`);
      deleted.push(name);
    } catch (error) {
      console.error("[webllmStorage] artifact delete failed", name, error);
    }
    await sleep(index === names.length - 1 ? 250 : 120);
  }
  return deleted;
}
