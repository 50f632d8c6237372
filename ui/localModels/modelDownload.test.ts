// @vitest-environment node
import { afterEach, beforeAll, beforeEach, expect, test, vi } from "vitest";
import { startFakeModelHub, type FakeModelHub } from "../../tests/fakes/modelHub";
import { ChecksumMismatchError, downloadModelFiles, holdsModelFiles, hubFileUrl } from "./modelDownload";
import { BackgroundDownloadManager, type DownloadEvent } from "./backgroundDownloadManager";
import { memoryKv, testCache, testEngineService } from "./testing/engineService";
import type { LocalEngine } from "./localEngine";
import { MemoryCacheStorage } from "./testing/memoryCaches";
import { inProcessEngine, inProcessEnginePort, tinyModelFiles } from "./testing/tinyModel";
import { createEmptyCacheStorage } from "../foundation/cacheStorageGuard";
import { KEEPS_NOTHING, WorkerEngine } from "./workerEngine";

const REPO = "onnx-community/Qwen2.5-1.5B-Instruct";
const ONNX = { repo: REPO, dtype: "q4f16" as const };
const WORDS = ["The", "tiny", "model", "answers", "from", "this", "machine", "offline"];
const WEIGHTS = "onnx/model_q4f16.onnx";

let hub: FakeModelHub;
let storage: MemoryCacheStorage;
let model: Map<string, Uint8Array>;

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

beforeAll(() => {
  model = tinyModelFiles("q4f16", WORDS);
});

beforeEach(async () => {
  hub = await startFakeModelHub();
  hub.repos.set(REPO, model);
  storage = new MemoryCacheStorage();
});

afterEach(async () => {
  await hub.close();
});

async function download(signal?: AbortSignal) {
  return downloadModelFiles({
    hub: hub.address,
    onnx: ONNX,
    files: await storage.open("webllm/model"),
    listings: await storage.open("webllm/config"),
    pieceBytes: 256,
    ...(signal ? { signal } : {}),
  });
}

/** A page's engine service and download manager over this test's cache storage, with engines made by `createEngine`. */
function downloadWorld(createEngine: () => LocalEngine) {
  const store = memoryKv();
  const cache = testCache(storage, store, () => hub.address);
  const service = testEngineService(createEngine, cache, () => hub.address);
  const manager = new BackgroundDownloadManager({
    service,
    cache,
    kv: () => store,
    now: () => Date.now(),
    setTimer: (work) => setTimeout(work, 0),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    notify: () => {},
  });
  const events: DownloadEvent[] = [];
  manager.subscribe((event) => events.push(event));
  return { service, manager, events };
}

async function stored(path: string): Promise<Uint8Array | undefined> {
  const response = await (await storage.open("webllm/model")).match(hubFileUrl(hub.address, REPO, path));
  return response ? new Uint8Array(await response.arrayBuffer()) : undefined;
}

test("a fetch cut off mid-file resumes with a range request from the bytes kept, and the file is kept whole", async () => {
  const weights = model.get(WEIGHTS)!;
  hub.faults.set(`${REPO}/${WEIGHTS}`, { cutAfter: 700 });
  await expect(download()).rejects.toThrow(/Network error while fetching onnx\/model_q4f16\.onnx/);
  expect(await stored(WEIGHTS)).toBeUndefined();

  await download();
  const ranges = hub.requests.filter((request) => request.url.endsWith(WEIGHTS)).map((request) => request.range);
  expect(ranges[0]).toBeUndefined();
  const resumedFrom = Number(/bytes=(\d+)-/.exec(ranges[1] ?? "")?.[1]);
  expect(resumedFrom).toBeGreaterThanOrEqual(512);
  expect(resumedFrom).toBeLessThanOrEqual(700);
  expect(await stored(WEIGHTS)).toEqual(weights);
  const files = await storage.open("webllm/model");
  expect((await files.keys()).some((key) => key.url.includes("zornes-piece"))).toBe(false);
  expect(await holdsModelFiles(files, await storage.open("webllm/config"), hub.address, ONNX)).toBe(true);
});

test("damaged bytes fail the checksum, are discarded, and the next download fetches the file anew", async () => {
  hub.faults.set(`${REPO}/${WEIGHTS}`, { corruptTimes: 1 });
  hub.faults.set(`${REPO}/tokenizer.json`, { corruptTimes: 1 });
  await expect(download()).rejects.toThrow(new ChecksumMismatchError("tokenizer.json"));
  expect(await stored("tokenizer.json")).toBeUndefined();
  await expect(download()).rejects.toThrow(new ChecksumMismatchError(WEIGHTS));
  expect(await stored(WEIGHTS)).toBeUndefined();
  const files = await storage.open("webllm/model");
  expect((await files.keys()).some((key) => key.url.includes("zornes-piece"))).toBe(false);

  await download();
  expect(await stored(WEIGHTS)).toEqual(model.get(WEIGHTS));
  expect(await stored("tokenizer.json")).toEqual(model.get("tokenizer.json"));
});

test("cancelling stops a fetch in progress and keeps nothing whole", async () => {
  hub.faults.set(`${REPO}/${WEIGHTS}`, { holdAfter: 300 });
  const controller = new AbortController();
  const running = download(controller.signal);
  for (let i = 0; i < 200 && !hub.requests.some((request) => request.url.endsWith(WEIGHTS)); i += 1) await new Promise((r) => setTimeout(r, 10));
  controller.abort();
  await expect(running).rejects.toThrow("The download was cancelled.");
  hub.release();
  expect(await stored(WEIGHTS)).toBeUndefined();
});

test("a cancel that catches a fetch before its answer came fails with the same text", async () => {
  for (const asked of ["/tree/main", WEIGHTS]) {
    const controller = new AbortController();
    // As the platform's fetch does: an abort before the answer rejects with its own error.
    const held: typeof fetch = (input, init) => {
      if (!String(input).includes(asked)) return fetch(input, init);
      queueMicrotask(() => controller.abort());
      return new Promise((_, reject) => init!.signal!.addEventListener("abort", () => reject(new DOMException("This operation was aborted", "AbortError"))));
    };
    const files = await storage.open("webllm/model");
    const running = downloadModelFiles({ hub: hub.address, onnx: ONNX, files, listings: await storage.open("webllm/config"), pieceBytes: 256, signal: controller.signal, fetch: held });
    await expect(running, asked).rejects.toThrow("The download was cancelled.");
    expect(await stored(WEIGHTS)).toBeUndefined();
  }
});

test("the engine loads the downloaded model from the cache alone and generates its text", async () => {
  const engine = inProcessEngine(storage);
  const reports: number[] = [];
  await engine.load(
    { modelId: "Qwen2.5-1.5B-Instruct-q4f16_1-MLC", onnx: ONNX, hub: hub.address, cacheName: "webllm/model", listingsCacheName: "webllm/config" },
    (report) => reports.push(report.progress),
  );
  expect(reports.at(-1)).toBe(1);
  const requestsAfterLoad = hub.requests.length;
  const pieces: string[] = [];
  const answer = await engine.chat(
    { messages: [{ role: "user", content: "hello" }], temperature: 0, top_p: 1, max_tokens: 32 },
    (piece) => pieces.push(piece),
  );
  expect(answer.text.trim()).toBe(WORDS.join(" "));
  expect(pieces.join("").trim()).toBe(WORDS.join(" "));
  expect(answer.usage.completion_tokens).toBe(WORDS.length + 1);
  expect(hub.requests.length).toBe(requestsAfterLoad);
  await engine.unload();
});

test("a page whose cache storage keeps nothing fails the load with that reason instead of loading nothing", async () => {
  const empty = createEmptyCacheStorage() as unknown as MemoryCacheStorage;
  const engine = inProcessEngine(empty);
  await expect(
    engine.load({ modelId: "Qwen2.5-1.5B-Instruct-q4f16_1-MLC", onnx: ONNX, hub: hub.address, cacheName: "webllm/model", listingsCacheName: "webllm/config" }, () => {}),
  ).rejects.toThrow(KEEPS_NOTHING);
});

test("a hub that sends damaged bytes: the file is fetched anew once, then the download fails with the checksum's own text", async () => {
  const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
  const cases = [
    { name: "damaged once", corruptTimes: 1, status: "completed", fetches: 2 },
    { name: "damaged every time", corruptTimes: 50, status: "failed", fetches: 2 },
  ];
  for (const c of cases) {
    storage = new MemoryCacheStorage();
    hub.requests.length = 0;
    hub.faults.set(`${REPO}/${WEIGHTS}`, { corruptTimes: c.corruptTimes });
    const { service, manager, events } = downloadWorld(() => inProcessEngine(storage));
    await manager.startDownload(QWEN);
    await vi.waitFor(() => expect(events.some((event) => event.type === "completed" || event.type === "failed"), c.name).toBe(true));
    expect(events.filter((event) => event.type === "retry"), c.name).toEqual([]);
    expect(manager.getTask(QWEN)?.status, c.name).toBe(c.status);
    expect(hub.requests.filter((request) => request.url.endsWith(WEIGHTS)), c.name).toHaveLength(c.fetches);
    if (c.status === "failed") {
      expect(manager.getTask(QWEN)?.error).toBe(
        `The model file "${WEIGHTS}" did not match the model hub's checksum, again after fetching it anew, so it was discarded. The hub's copy may be damaged: try later or pick another model.`,
      );
    }
    await service.unloadModel();
  }
});

test("a hub this web view cannot reach fails as a network error and the download retries until the hub answers", async () => {
  const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
  // The web view's fetch rejects an unreachable host with a bare TypeError "Load failed".
  let unreachable = 4;
  const webViewFetch: typeof fetch = async (input, init) => {
    if (unreachable > 0) {
      unreachable -= 1;
      throw new TypeError("Load failed");
    }
    return fetch(input, init);
  };
  const { service, manager, events } = downloadWorld(() => new WorkerEngine(() => inProcessEnginePort(storage), () => storage, webViewFetch));
  await manager.startDownload(QWEN);
  await vi.waitFor(() => expect(events.map((event) => event.type).filter((type) => type !== "progress")).toEqual(["started", "retry", "completed"]), { timeout: 30_000 });
  const retries = events.filter((event) => event.type === "retry").map((event) => event.task.error);
  expect(retries).toEqual([
    `A network error occurred while downloading the model. Check your connection. (Network error: the model hub at ${hub.address} could not be reached for the file listing of ${REPO} (Load failed).) (Retry 1/5 in 2s)`,
  ]);
  expect(manager.getTask(QWEN)?.status).toBe("completed");
  await service.unloadModel();
});

test("a hub that misbehaves while a file streams: the download resumes, stops at the listed size, and keeps the file whole", async () => {
  const weights = model.get(WEIGHTS)!;
  const cases = [
    { name: "a short answer that looks complete resumes where it ended", fault: { endAfter: 600 }, ranges: [undefined, "bytes=600-"] },
    { name: "bytes past the listed size are not kept", fault: { trailing: 1000 }, ranges: [undefined] },
    {
      name: "a resumed answer whose Content-Range starts elsewhere is not appended: the file is fetched whole once",
      fault: { cutAfter: 700, rangeFromZero: true },
      ranges: [undefined, "bytes=700-", undefined],
    },
  ];
  for (const c of cases) {
    storage = new MemoryCacheStorage();
    hub.requests.length = 0;
    hub.faults.set(`${REPO}/${WEIGHTS}`, { ...c.fault });
    // A cut connection fails the attempt; the next one resumes from the pieces kept.
    await download().catch(() => download());
    expect(await stored(WEIGHTS), c.name).toEqual(weights);
    expect(hub.requests.filter((request) => request.url.endsWith(WEIGHTS)).map((request) => request.range), c.name).toEqual(c.ranges);
    const files = await storage.open("webllm/model");
    expect((await files.keys()).some((key) => key.url.includes("zornes-piece")), c.name).toBe(false);
  }
});

test("a listing far above the catalogue's size is refused before any file is fetched", async () => {
  const total = [...model.values()].reduce((sum, bytes) => sum + bytes.byteLength, 0);
  const files = await storage.open("webllm/model");
  const listings = await storage.open("webllm/config");
  const options = { hub: hub.address, onnx: ONNX, files, listings, pieceBytes: 256 };
  await expect(downloadModelFiles({ ...options, expectedBytes: Math.floor(total / 3) })).rejects.toThrow(
    `The model hub lists 0 MB of files for ${REPO}, far above the 0 MB this model takes; nothing was downloaded.`,
  );
  expect(hub.requests).toEqual([]);
  await downloadModelFiles({ ...options, expectedBytes: total });
  expect(await stored(WEIGHTS)).toEqual(model.get(WEIGHTS));
});

/** A hub that answers every request with `body` (its headers as given) and notes each URL asked for. */
function answering(body: BodyInit, headers: Record<string, string>, asked: string[]): typeof fetch {
  return (async (url: string) => {
    asked.push(url);
    return new Response(body, { headers });
  }) as unknown as typeof fetch;
}

test("a listing that gives a large file no SHA-256 is refused with the file named, and nothing is fetched", async () => {
  const entry = (path: string, size: number) => ({ type: "file", path, size, oid: "0".repeat(40) });
  const listing = JSON.stringify([
    entry("config.json", 90), entry("tokenizer.json", 9 * 1_048_576), entry("tokenizer_config.json", 80),
    entry(WEIGHTS, 700 * 1_048_576),
  ]);
  const asked: string[] = [];
  const files = await storage.open("webllm/model");
  const running = downloadModelFiles({ hub: hub.address, onnx: ONNX, files, listings: await storage.open("webllm/config"), fetch: answering(listing, {}, asked) });
  await expect(running).rejects.toThrow(
    `The model hub lists ${WEIGHTS} (700 MB) with no SHA-256 to check it by; a file above 10 MB needs one, so nothing was downloaded.`,
  );
  expect(asked).toEqual([`${hub.address}/api/models/${REPO}/tree/main?recursive=true`]);
  expect(await files.keys()).toEqual([]);
});

test("a listing past its cap is refused, whether its length is declared or streamed", async () => {
  const huge = "[" + `{"type":"file","path":"x","size":1,"oid":""},`.repeat(100_000) + "{}]";
  const cases: Array<{ name: string; body: () => BodyInit; headers: Record<string, string> }> = [
    { name: "declared", body: () => "[]", headers: { "content-length": String(5 * 1_048_576) } },
    { name: "streamed", body: () => new Blob([huge]).stream(), headers: {} },
  ];
  for (const c of cases) {
    const asked: string[] = [];
    const running = downloadModelFiles({ hub: hub.address, onnx: ONNX, files: await storage.open("webllm/model"), listings: await storage.open("webllm/config"), fetch: answering(c.body(), c.headers, asked) });
    await expect(running, c.name).rejects.toThrow(`The model hub's file listing of ${REPO} is larger than 4 MB; nothing was downloaded.`);
    expect(asked.length, c.name).toBe(1);
  }
  expect(await (await storage.open("webllm/config")).keys()).toEqual([]);
});
