// Fetching a local model's files from the model hub into the engine's cache
// storage, so the engine loads them with no network: the hub's file listing
// says which files exist, their sizes and checksums; each file is fetched in
// pieces kept as they arrive, so an interrupted fetch (a dropped connection, a
// reload of the window) resumes with a range request where it stopped; a file
// is kept whole only after its bytes match the hub's checksum (SHA-256 for
// large files, the Git blob hash for small ones), and a file that does not
// match is discarded.

import type { OnnxExport } from "./localCatalogue";

/** The failure of a download whose signal was aborted, wherever the abort caught it. */
export const DOWNLOAD_CANCELLED = "The download was cancelled.";

/** A fetched file whose bytes are not the ones the hub's listing describes; they were discarded. */
export class ChecksumMismatchError extends Error {
  constructor(readonly path: string) {
    super(`Model file ${path} does not match the checksum the model hub lists; its bytes were discarded.`);
    this.name = "ChecksumMismatchError";
  }
}

/** The part of the browser's Cache API used here. */
export interface CacheLike {
  match(request: string): Promise<Response | undefined>;
  put(request: string, response: Response): Promise<void>;
  delete(request: string): Promise<boolean>;
  keys(): Promise<ReadonlyArray<{ url: string }>>;
}

export interface CacheStorageLike {
  open(name: string): Promise<CacheLike>;
  has(name: string): Promise<boolean>;
  delete(name: string): Promise<boolean>;
  keys(): Promise<string[]>;
}

/** One file of the hub's listing. */
export interface HubFile {
  path: string;
  size: number;
  /** Git blob hash of a small file. */
  oid: string;
  /** SHA-256 of a large (LFS) file. */
  sha256?: string;
}

export interface DownloadProgress {
  loaded: number;
  total: number;
  file: string;
}

export interface DownloadOptions {
  hub: string;
  onnx: OnnxExport;
  /** Cache of the files themselves. */
  files: CacheLike;
  /** Cache of the hub's listings, so a model fetched once loads offline. */
  listings: CacheLike;
  signal?: AbortSignal;
  onProgress?: (progress: DownloadProgress) => void;
  fetch?: typeof fetch;
  /** Bytes gathered before a piece is kept. */
  pieceBytes?: number;
}

const PIECE_MARK = "zornes-piece=";
export const DEFAULT_PIECE_BYTES = 8 * 1_048_576;

export function hubFileUrl(hub: string, repo: string, path: string): string {
  return `${hub.replace(/\/+$/, "")}/${repo}/resolve/main/${path}`;
}

export function hubListingUrl(hub: string, repo: string): string {
  return `${hub.replace(/\/+$/, "")}/api/models/${repo}/tree/main?recursive=true`;
}

function pieceUrl(url: string, index: number): string {
  return `${url}?${PIECE_MARK}${index}`;
}

/** The files the engine needs for a causal language model of `dtype`. */
export function wantedFiles(listing: HubFile[], dtype: string): HubFile[] {
  const byPath = new Map(listing.map((file) => [file.path, file]));
  const weights = `onnx/model_${dtype}.onnx`;
  const required = ["config.json", "tokenizer.json", "tokenizer_config.json", weights];
  const missing = required.filter((path) => !byPath.has(path));
  if (missing.length > 0) throw new Error(`The model hub lists no ${missing.join(", ")} for this model.`);
  const optional = listing.filter((file) => file.path === "generation_config.json" || file.path.startsWith(`${weights}_data`));
  return [...required.map((path) => byPath.get(path)!), ...optional];
}

function parseListing(body: unknown): HubFile[] {
  if (!Array.isArray(body)) throw new Error("The model hub's file listing cannot be read.");
  const files: HubFile[] = [];
  for (const item of body as Array<Record<string, unknown>>) {
    if (item?.type !== "file" || typeof item.path !== "string" || typeof item.size !== "number") continue;
    const lfs = item.lfs as { oid?: unknown; size?: unknown } | undefined;
    const sha256 = typeof lfs?.oid === "string" ? lfs.oid : undefined;
    const size = sha256 && typeof lfs?.size === "number" ? lfs.size : item.size;
    files.push({ path: item.path, size, oid: typeof item.oid === "string" ? item.oid : "", ...(sha256 ? { sha256 } : {}) });
  }
  return files;
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The hub's listing: fetched, kept, and read back from the cache when the hub cannot be reached. */
export async function hubListing(options: DownloadOptions): Promise<HubFile[]> {
  const url = hubListingUrl(options.hub, options.onnx.repo);
  const doFetch = options.fetch ?? fetch;
  let fetchError: unknown;
  try {
    const response = await doFetch(url, { signal: options.signal });
    if (!response.ok) throw new Error(`Failed to fetch the model hub's file listing: HTTP ${response.status}`);
    const text = await response.text();
    const files = parseListing(JSON.parse(text));
    await options.listings.put(url, new Response(text, { headers: { "content-type": "application/json" } }));
    return files;
  } catch (error) {
    if (options.signal?.aborted) throw error;
    fetchError = error;
  }
  const kept = await options.listings.match(url).catch(() => undefined);
  if (kept) return parseListing(JSON.parse(await kept.text()));
  throw fetchError instanceof Error ? fetchError : new Error(describe(fetchError));
}

/** The listing kept from an earlier fetch, or null. */
export async function keptListing(listings: CacheLike, hub: string, repo: string): Promise<HubFile[] | null> {
  const kept = await listings.match(hubListingUrl(hub, repo)).catch(() => undefined);
  return kept ? parseListing(JSON.parse(await kept.text())) : null;
}

function hex(buffer: ArrayBuffer): string {
  return [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** Whether `bytes` are the file the hub describes. */
export async function matchesChecksum(file: HubFile, bytes: Uint8Array<ArrayBuffer>): Promise<boolean> {
  if (bytes.byteLength !== file.size) return false;
  if (file.sha256) return hex(await crypto.subtle.digest("SHA-256", bytes)) === file.sha256.toLowerCase();
  const header = new TextEncoder().encode(`blob ${bytes.byteLength}\0`);
  const whole = new Uint8Array(header.byteLength + bytes.byteLength);
  whole.set(header);
  whole.set(bytes, header.byteLength);
  return hex(await crypto.subtle.digest("SHA-1", whole)) === file.oid.toLowerCase();
}

async function keptPieces(files: CacheLike, url: string): Promise<Uint8Array<ArrayBuffer>[]> {
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  for (let index = 0; ; index += 1) {
    const piece = await files.match(pieceUrl(url, index));
    if (!piece) return pieces;
    pieces.push(new Uint8Array(await piece.arrayBuffer()));
  }
}

/** Removes the kept pieces of `url`. */
export async function dropPieces(files: CacheLike, url: string): Promise<void> {
  for (const key of await files.keys()) {
    if (key.url.startsWith(`${url}?${PIECE_MARK}`)) await files.delete(key.url);
  }
}

function joined(pieces: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const total = pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
  const whole = new Uint8Array(total);
  let offset = 0;
  for (const piece of pieces) {
    whole.set(piece, offset);
    offset += piece.byteLength;
  }
  return whole;
}

async function fetchFile(options: DownloadOptions, file: HubFile, report: (bytes: number) => void): Promise<void> {
  const url = hubFileUrl(options.hub, options.onnx.repo, file.path);
  const doFetch = options.fetch ?? fetch;
  const pieceBytes = options.pieceBytes ?? DEFAULT_PIECE_BYTES;
  let pieces = await keptPieces(options.files, url);
  let have = pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
  if (have > file.size) {
    await dropPieces(options.files, url);
    pieces = [];
    have = 0;
  }
  report(have);
  if (have < file.size) {
    const response = await doFetch(url, { signal: options.signal, headers: have > 0 ? { range: `bytes=${have}-` } : {} });
    if (response.status !== 200 && response.status !== 206) throw new Error(`Failed to fetch ${file.path}: HTTP ${response.status}`);
    if (have > 0 && response.status === 200) {
      // The hub sent the whole file again: start over.
      await dropPieces(options.files, url);
      pieces = [];
      report(-have);
      have = 0;
    }
    if (!response.body) throw new Error(`Failed to fetch ${file.path}: the hub sent no body`);
    const reader = response.body.getReader();
    let buffered: Uint8Array[] = [];
    let bufferedBytes = 0;
    const keep = async () => {
      if (bufferedBytes === 0) return;
      const piece = joined(buffered);
      await options.files.put(pieceUrl(url, pieces.length), new Response(piece));
      pieces.push(piece);
      buffered = [];
      bufferedBytes = 0;
    };
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buffered.push(value);
        bufferedBytes += value.byteLength;
        report(value.byteLength);
        if (bufferedBytes >= pieceBytes) await keep();
      }
    } catch (error) {
      await keep().catch(() => undefined);
      throw new Error(`Network error while fetching ${file.path}: ${describe(error)}`);
    }
    await keep();
  }
  const bytes = joined(pieces);
  if (!(await matchesChecksum(file, bytes))) {
    await dropPieces(options.files, url);
    report(-bytes.byteLength);
    throw new ChecksumMismatchError(file.path);
  }
  await options.files.put(url, new Response(bytes, { headers: { "content-length": String(bytes.byteLength) } }));
  await dropPieces(options.files, url);
}

/** Fetches every file the engine needs that the cache does not hold whole. Answers the files. */
export async function downloadModelFiles(options: DownloadOptions): Promise<HubFile[]> {
  try {
    return await fetchWantedFiles(options);
  } catch (error) {
    // A fetch aborted before its answer came rejects with the platform's own text.
    if (options.signal?.aborted) throw new Error(DOWNLOAD_CANCELLED);
    throw error;
  }
}

async function fetchWantedFiles(options: DownloadOptions): Promise<HubFile[]> {
  const listing = await hubListing(options);
  const files = wantedFiles(listing, options.onnx.dtype);
  const total = files.reduce((sum, file) => sum + file.size, 0);
  let loaded = 0;
  for (const file of files) {
    const url = hubFileUrl(options.hub, options.onnx.repo, file.path);
    if (await options.files.match(url)) {
      loaded += file.size;
      options.onProgress?.({ loaded, total, file: file.path });
      continue;
    }
    if (options.signal?.aborted) throw new Error(DOWNLOAD_CANCELLED);
    await fetchFile(options, file, (bytes) => {
      loaded += bytes;
      options.onProgress?.({ loaded, total, file: file.path });
    });
  }
  return files;
}

/** Whether every file the engine needs is held whole (false when no listing was kept). */
export async function holdsModelFiles(files: CacheLike, listings: CacheLike, hub: string, onnx: OnnxExport): Promise<boolean> {
  const listing = await keptListing(listings, hub, onnx.repo);
  if (!listing) return false;
  let wanted: HubFile[];
  try {
    wanted = wantedFiles(listing, onnx.dtype);
  } catch {
    return false;
  }
  for (const file of wanted) if (!(await files.match(hubFileUrl(hub, onnx.repo, file.path)))) return false;
  return true;
}

/** Removes every file and piece of `repo` from `files`. */
export async function dropModelFiles(files: CacheLike, repo: string): Promise<void> {
  for (const key of await files.keys()) if (key.url.includes(`/${repo}/resolve/`)) await files.delete(key.url);
}
