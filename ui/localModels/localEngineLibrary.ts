// How the ONNX engine library is set up to load a local model: from the
// engine's cache only (the page fetched and checked the files), under the hub
// address the files were fetched from, so the cache keys match. The library's
// own fetch answers "not found" for anything the cache lacks, so it never
// reaches the network and an optional file it does not find is skipped.

export interface LocalEngineLibraryEnv {
  allowLocalModels: boolean;
  allowRemoteModels: boolean;
  useBrowserCache: boolean;
  useFSCache?: boolean;
  useCustomCache?: boolean;
  customCache?: unknown;
  cacheKey: string;
  remoteHost: string;
  remotePathTemplate: string;
  fetch: (input: string | URL, init?: unknown) => Promise<unknown>;
}

/** The library's fetch: nothing is fetched. */
export async function cacheOnlyFetch(): Promise<Response> {
  return new Response(null, { status: 404, statusText: "Not in the engine's cache" });
}

export function configureLocalEngineLibrary(env: LocalEngineLibraryEnv, target: { hub: string; cacheName: string }, customCache?: unknown): void {
  env.allowLocalModels = false;
  env.allowRemoteModels = true;
  env.fetch = cacheOnlyFetch;
  env.remoteHost = `${target.hub.replace(/\/+$/, "")}/`;
  env.remotePathTemplate = "{model}/resolve/{revision}/";
  env.cacheKey = target.cacheName;
  env.useFSCache = false;
  if (customCache) {
    env.useCustomCache = true;
    env.customCache = customCache;
    env.useBrowserCache = false;
  } else {
    env.useBrowserCache = true;
  }
}
