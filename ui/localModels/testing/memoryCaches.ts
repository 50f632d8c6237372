// Cache storage held in memory, with the Cache API's operations the local
// model code uses, for tests outside a browser.

import { hubFileUrl, hubListingUrl, type CacheLike, type CacheStorageLike } from "../modelDownload";

export class MemoryCache implements CacheLike {
  readonly entries = new Map<string, { body: Uint8Array<ArrayBuffer>; headers: [string, string][] }>();

  async match(request: string): Promise<Response | undefined> {
    const entry = this.entries.get(request);
    return entry ? new Response(entry.body.slice(), { headers: entry.headers }) : undefined;
  }

  async put(request: string, response: Response): Promise<void> {
    this.entries.set(request, { body: new Uint8Array(await response.arrayBuffer()), headers: [...response.headers] });
  }

  async delete(request: string): Promise<boolean> {
    return this.entries.delete(request);
  }

  async keys(): Promise<Array<{ url: string }>> {
    return [...this.entries.keys()].map((url) => ({ url }));
  }
}

export class MemoryCacheStorage implements CacheStorageLike {
  readonly caches = new Map<string, MemoryCache>();
  readonly deleted: string[] = [];

  async open(name: string): Promise<MemoryCache> {
    let cache = this.caches.get(name);
    if (!cache) {
      cache = new MemoryCache();
      this.caches.set(name, cache);
    }
    return cache;
  }

  async has(name: string): Promise<boolean> {
    return this.caches.has(name);
  }

  async delete(name: string): Promise<boolean> {
    this.deleted.push(name);
    return this.caches.delete(name);
  }

  async keys(): Promise<string[]> {
    return [...this.caches.keys()];
  }
}

/** Puts a listing and (when `whole`) every file a model of `dtype` needs into the "webllm" caches. */
/** The size the listing of `holdModelFiles` gives each file. */
export const LISTED_FILE_BYTES = 1_048_576;

export async function holdModelFiles(storage: CacheStorageLike, hub: string, repo: string, whole = true, dtype = "q4f16"): Promise<void> {
  const paths = ["config.json", "tokenizer.json", "tokenizer_config.json", `onnx/model_${dtype}.onnx`];
  const listings = await storage.open("webllm/config");
  await listings.put(hubListingUrl(hub, repo), new Response(JSON.stringify(paths.map((path) => ({ type: "file", path, size: LISTED_FILE_BYTES, oid: "x" })))));
  const files = await storage.open("webllm/model");
  for (const path of whole ? paths : paths.slice(0, 3)) await files.put(hubFileUrl(hub, repo, path), new Response("x"));
}
