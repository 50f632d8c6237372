// Fetching a local model's files from the model hub into the engine's cache
// storage, so the engine loads them with no network: the hub's file listing
// says which files exist, their sizes and checksums; each file is fetched in
// pieces written to the cache as they arrive (only the piece being filled is
// held in memory), never past the size the listing gives, so an interrupted
// fetch (a dropped connection, a short answer, a reload of the window)
// resumes with a range request where it stopped, and a resumed answer is
// taken only when its Content-Range starts there; a listing far above the
// catalogue's size is refused, and so is a listing past MAX_LISTING_BYTES or
// one that gives a file above MAX_UNHASHED_BYTES no SHA-256 (the Git blob
// hash is checked over the whole file at once); a file is kept whole only
// after its bytes match the hub's checksum (SHA-256 for large files, the Git
// blob hash for small ones), and a file that does not match is discarded.

import type { OnnxExport } from "./localCatalogue";
import { Sha256 } from "./sha256";

/** The failure of a download whose signal was aborted, wherever the abort caught it. */
export const DOWNLOAD_CANCELLED = "The download was cancelled.";

export const KEEPS_NOTHING = "This page's cache storage did not keep the model's files, so the engine cannot load them.";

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
  /** The bytes the catalogue expects; a listing far above it is refused. */
  expectedBytes?: number;
  signal?: AbortSignal;
  onProgress?: (progress: DownloadProgress) => void;
  fetch?: typeof fetch;
  /** Bytes gathered before a piece is kept. */
  pieceBytes?: number;
}

const PIECE_MARK = "zornes-piece=";
/** How far above the catalogue's size a listing may go before it is taken for a lie. */
export const LISTING_SLACK = 2;
export const DEFAULT_PIECE_BYTES = 8 * 1_048_576;
/** The largest file taken without a SHA-256: its Git blob hash is checked over the whole file in memory. */
export const MAX_UNHASHED_BYTES = 10 * 1_048_576;
/** The largest file listing read from the hub (a listing of thousands of files is well below it). */
export const MAX_LISTING_BYTES = 4 * 1_048_576;

const wholeMb = (bytes: number) => Math.round(bytes / 1_048_576).toLocaleString("en-US");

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

/**
 * A fetch that reaches no hub rejects with a bare TypeError whose text names no
 * network ("Load failed" in this web view): it is one, and is retried as one.
 */
async function fetchFromHub(options: DownloadOptions, url: string, init: RequestInit, what: string): Promise<Response> {
  try {
    return await (options.fetch ?? fetch)(url, init);
  } catch (error) {
    if (options.signal?.aborted || !(error instanceof TypeError)) throw error;
    throw new Error(`Network error: the model hub at ${options.hub} could not be reached for ${what} (${error.message}).`);
  }
}

/** The listing's text, read no further than MAX_LISTING_BYTES. */
async function listingText(response: Response, repo: string): Promise<string> {
  const tooLarge = () => new Error(`The model hub's file listing of ${repo} is larger than ${wholeMb(MAX_LISTING_BYTES)} MB; nothing was downloaded.`);
  if (Number(response.headers.get("content-length")) > MAX_LISTING_BYTES) {
    await response.body?.cancel().catch(() => undefined);
    throw tooLarge();
  }
  if (!response.body) return "";
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    if (bytes > MAX_LISTING_BYTES) {
      await reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    chunks.push(value);
  }
  return new TextDecoder().decode(await new Blob(chunks as BlobPart[]).arrayBuffer());
}

/** The hub's listing: fetched, kept, and read back from the cache when the hub cannot be reached. */
export async function hubListing(options: DownloadOptions): Promise<HubFile[]> {
  const url = hubListingUrl(options.hub, options.onnx.repo);
  let fetchError: unknown;
  try {
    const response = await fetchFromHub(options, url, { signal: options.signal ?? null }, `the file listing of ${options.onnx.repo}`);
    if (!response.ok) throw new Error(`Failed to fetch the model hub's file listing: HTTP ${response.status}`);
    const text = await listingText(response, options.onnx.repo);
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

/** Whether the file held as `pieces` (in order) is the file the hub describes; pieces are read one at a time. */
export async function matchesChecksum(file: HubFile, pieces: Blob[]): Promise<boolean> {
  if (pieces.reduce((sum, piece) => sum + piece.size, 0) !== file.size) return false;
  if (file.sha256) {
    const hash = new Sha256();
    for (const piece of pieces) hash.update(new Uint8Array(await piece.arrayBuffer()));
    return hash.hex() === file.sha256.toLowerCase();
  }
  // Small files only (the hub stores large ones as LFS, with a SHA-256).
  const whole = new Uint8Array(await new Blob([`blob ${file.size}\0`, ...pieces]).arrayBuffer());
  return hex(await crypto.subtle.digest("SHA-1", whole)) === file.oid.toLowerCase();
}

/** The kept pieces of `url`, in order, as blobs (which the browser may keep on disk). */
async function keptPieces(files: CacheLike, url: string): Promise<Blob[]> {
  const pieces: Blob[] = [];
  for (let index = 0; ; index += 1) {
    const piece = await files.match(pieceUrl(url, index));
    if (!piece) return pieces;
    pieces.push(await piece.blob());
  }
}

/** Whether a cache entry is a piece of a file still being fetched (or left by a fetch that failed). */
export function isPieceUrl(url: string): boolean {
  return url.includes(`?${PIECE_MARK}`);
}

/** The bytes of the files `onnx` needs, from the listing kept when they were fetched; null without one. */
export async function listedBytes(listings: CacheLike, hub: string, onnx: OnnxExport): Promise<number | null> {
  const listing = await keptListing(listings, hub, onnx.repo);
  if (!listing) return null;
  try {
    return wantedFiles(listing, onnx.dtype).reduce((sum, file) => sum + file.size, 0);
  } catch {
    return null;
  }
}

/** Removes the kept pieces of `url`. */
export async function dropPieces(files: CacheLike, url: string): Promise<void> {
  for (const key of await files.keys()) {
    if (key.url.startsWith(`${url}?${PIECE_MARK}`)) await files.delete(key.url);
  }
}

/** The first byte and the total of a 206 answer's Content-Range ("bytes 5-9/10"); null when unreadable. */
export function parseContentRange(header: string | null): { start: number; total: number | null } | null {
  const found = /^\s*bytes\s+(\d+)-(\d+)\/(\d+|\*)\s*$/i.exec(header ?? "");
  if (!found) return null;
  return { start: Number(found[1]), total: found[3] === "*" ? null : Number(found[3]) };
}

/** A hub answer that cannot be taken as the bytes asked for. */
class UnusableAnswer extends Error {}

/** Appends one answer's body to the kept pieces of `url`, never past the listed size; the bytes kept after it. */
async function keepBody(options: DownloadOptions, file: HubFile, url: string, response: Response, have: number, count: { pieces: number }, report: (bytes: number) => void): Promise<number> {
  if (!response.body) throw new Error(`Failed to fetch ${file.path}: the hub sent no body`);
  const pieceBytes = options.pieceBytes ?? DEFAULT_PIECE_BYTES;
  const reader = response.body.getReader();
  let buffered: Uint8Array<ArrayBuffer>[] = [];
  let bufferedBytes = 0;
  // Each piece goes to the cache as soon as it is full; only the piece being filled is held.
  const keep = async () => {
    if (bufferedBytes === 0) return;
    await options.files.put(pieceUrl(url, count.pieces), new Response(new Blob(buffered)));
    count.pieces += 1;
    buffered = [];
    bufferedBytes = 0;
  };
  try {
    while (have < file.size) {
      const { done, value } = await reader.read();
      if (done) break;
      // Bytes past the listed size are no part of the file.
      const chunk = (value.byteLength > file.size - have ? value.subarray(0, file.size - have) : value) as Uint8Array<ArrayBuffer>;
      buffered.push(chunk);
      bufferedBytes += chunk.byteLength;
      have += chunk.byteLength;
      report(chunk.byteLength);
      if (bufferedBytes >= pieceBytes) await keep();
    }
  } catch (error) {
    await keep().catch(() => undefined);
    throw new Error(`Network error while fetching ${file.path}: ${describe(error)}`);
  }
  await keep();
  if (have >= file.size) await reader.cancel().catch(() => undefined);
  return have;
}

async function fetchFile(options: DownloadOptions, file: HubFile, report: (bytes: number) => void): Promise<void> {
  const url = hubFileUrl(options.hub, options.onnx.repo, file.path);
  let kept = await keptPieces(options.files, url);
  let have = kept.reduce((sum, piece) => sum + piece.size, 0);
  const count = { pieces: kept.length };
  const startOver = async () => {
    await dropPieces(options.files, url);
    report(-have);
    have = 0;
    count.pieces = 0;
  };
  if (have > file.size) await startOver();
  report(have);
  let restarted = false;
  while (have < file.size) {
    const response = await fetchFromHub(options, url, { signal: options.signal ?? null, headers: have > 0 ? { range: `bytes=${have}-` } : {} }, file.path);
    if (response.status !== 200 && response.status !== 206) throw new Error(`Failed to fetch ${file.path}: HTTP ${response.status}`);
    try {
      if (response.status === 206) {
        const range = parseContentRange(response.headers.get("content-range"));
        if (!range || range.start !== have || (range.total !== null && range.total !== file.size)) {
          throw new UnusableAnswer(`The model hub answered for ${file.path} with the bytes "${response.headers.get("content-range") ?? "(no Content-Range)"}" where bytes from ${have} of ${file.size} were asked.`);
        }
      } else if (have > 0) {
        // The hub sent the whole file again: start over.
        await startOver();
      }
    } catch (error) {
      await response.body?.cancel().catch(() => undefined);
      // A hub that cannot resume gets one fetch of the whole file.
      if (!(error instanceof UnusableAnswer) || restarted) throw error;
      restarted = true;
      await startOver();
      continue;
    }
    const before = have;
    have = await keepBody(options, file, url, response, have, count, report);
    // A short body resumes where it stopped; one that brought nothing ends the attempt.
    if (have === before && have < file.size) throw new Error(`Network error while fetching ${file.path}: the hub's answer ended with no bytes.`);
  }
  kept = await keptPieces(options.files, url);
  if (kept.reduce((sum, piece) => sum + piece.size, 0) !== have) throw new Error(KEEPS_NOTHING);
  if (!(await matchesChecksum(file, kept))) {
    await startOver();
    throw new ChecksumMismatchError(file.path);
  }
  await options.files.put(url, new Response(new Blob(kept), { headers: { "content-length": String(file.size) } }));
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
  if (options.expectedBytes && total > options.expectedBytes * LISTING_SLACK) {
    throw new Error(`The model hub lists ${wholeMb(total)} MB of files for ${options.onnx.repo}, far above the ${wholeMb(options.expectedBytes)} MB this model takes; nothing was downloaded.`);
  }
  const unhashed = files.find((file) => !file.sha256 && file.size > MAX_UNHASHED_BYTES);
  if (unhashed) {
    throw new Error(`The model hub lists ${unhashed.path} (${wholeMb(unhashed.size)} MB) with no SHA-256 to check it by; a file above ${wholeMb(MAX_UNHASHED_BYTES)} MB needs one, so nothing was downloaded.`);
  }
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
