import { beforeEach, expect, test, vi } from "vitest";
import { BackgroundDownloadManager, DOWNLOADS_KEY, type DownloadEvent, type DownloadManagerDeps } from "./backgroundDownloadManager";
import { localModelEntry } from "./localCatalogue";
import { holdModelFiles, MemoryCacheStorage } from "./testing/memoryCaches";
import { WebllmCache } from "./webllmCache";
import type { LocalModelEvent, LocalModelProgress } from "./engineServiceTypes";

const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
const CODER = "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC";
const LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";
const HUB = "http://hub.test";

interface Load {
  modelId: string;
  onProgress?: (progress: LocalModelProgress) => void;
  resolve: () => void;
  reject: (error: Error) => void;
}

function harness() {
  const loads: Load[] = [];
  const timers: Array<{ at: number; work: () => void; cleared: boolean }> = [];
  const notices: string[] = [];
  const engineEvents: LocalModelEvent[] = [];
  const cancelled: string[] = [];
  const state = { resident: null as string | null, generating: false, loading: false, since: Number.POSITIVE_INFINITY };
  let now = 0;
  const storage = new MemoryCacheStorage();
  const cache = new WebllmCache({ storage: () => storage, kv: () => localStorage, hub: () => HUB, prefix: () => "webllm", now: () => now, estimate: async () => undefined });
  const deps: DownloadManagerDeps = {
    service: {
      initializeModel: (modelId, onProgress) =>
        new Promise<void>((resolve, reject) => {
          loads.push({
            modelId,
            ...(onProgress ? { onProgress } : {}),
            resolve: () => {
              state.resident = modelId;
              resolve();
            },
            reject,
          });
        }),
      getCurrentModel: () => state.resident,
      isModelLoaded: () => state.resident !== null,
      isGenerating: () => state.generating,
      isInitializingModel: () => state.loading,
      msSinceLastGeneration: () => state.since,
      emitLocalModelEvent: (event) => void engineEvents.push(event),
      cancelLoad: (modelId) => {
        cancelled.push(modelId);
        return true;
      },
    },
    cache,
    kv: () => localStorage,
    now: () => now,
    setTimer: (work, ms) => {
      const timer = { at: now + ms, work, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => void ((timer as { cleared: boolean }).cleared = true),
    notify: (title, body) => void notices.push(`${title}: ${body}`),
  };
  const advance = async (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => !t.cleared && t.at <= now)) {
      timer.cleared = true;
      timer.work();
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const manager = new BackgroundDownloadManager(deps);
  const events: DownloadEvent[] = [];
  manager.subscribe((event) => events.push(event));
  return { manager, deps, loads, timers, notices, engineEvents, cancelled, state, events, advance, storage, cache, make: () => new BackgroundDownloadManager(deps) };
}

beforeEach(() => localStorage.clear());

test("three downloads at once: the first runs, the others wait at positions 1 and 2 and run in that order", async () => {
  const h = harness();
  void h.manager.startDownload(QWEN);
  void h.manager.startDownload(CODER);
  void h.manager.startDownload(LLAMA);
  expect([h.manager.getQueuePosition(QWEN), h.manager.getQueuePosition(CODER), h.manager.getQueuePosition(LLAMA)]).toEqual([0, 1, 2]);
  expect(h.events.map((event) => `${event.type} ${event.task.modelId}`)).toEqual([`started ${QWEN}`, `queued ${CODER}`, `queued ${LLAMA}`]);
  for (const expected of [QWEN, CODER, LLAMA]) {
    await vi.waitFor(() => expect(h.loads.at(-1)?.modelId).toBe(expected));
    h.loads.at(-1)!.resolve();
  }
  await vi.waitFor(() => expect(h.events.filter((event) => event.type === "completed").map((event) => event.task.modelId)).toEqual([QWEN, CODER, LLAMA]));
  expect(h.notices[0]).toBe("Local model ready: Qwen 2.5 1.5B (Local) finished downloading and is loaded.");
  expect(localStorage.getItem(DOWNLOADS_KEY)).toBeNull();
});

test("network failures retry after 2, 5, 10, 30 and 60 s; the sixth reads as failed after 5 retries", async () => {
  const h = harness();
  void h.manager.startDownload(QWEN);
  const errors: string[] = [];
  for (const delay of [2_000, 5_000, 10_000, 30_000, 60_000]) {
    await vi.waitFor(() => expect(h.loads).toHaveLength(errors.length + 1));
    h.loads.at(-1)!.reject(new Error("Failed to fetch"));
    await vi.waitFor(() => expect(h.manager.getTask(QWEN)?.status).toBe("retrying"));
    errors.push(h.manager.getTask(QWEN)!.error!);
    await h.advance(delay - 1);
    expect(h.loads).toHaveLength(errors.length);
    await h.advance(1);
  }
  expect(errors).toEqual([1, 2, 3, 4, 5].map((n, i) => `Failed to fetch (Retry ${n}/5 in ${[2, 5, 10, 30, 60][i]}s)`));
  await vi.waitFor(() => expect(h.loads).toHaveLength(6));
  h.loads.at(-1)!.reject(new Error("Failed to fetch"));
  await vi.waitFor(() => expect(h.manager.getTask(QWEN)?.status).toBe("failed"));
  expect(h.manager.getTask(QWEN)!.error).toBe("Download failed after 5 retries: Failed to fetch");
  expect(h.events.at(-1)!.type).toBe("failed");
});

test("a failure that is not retryable fails at once with its message", async () => {
  const h = harness();
  void h.manager.startDownload(QWEN);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.reject(new Error("weights are not a model"));
  await vi.waitFor(() => expect(h.manager.getTask(QWEN)).toMatchObject({ status: "failed", error: "weights are not a model" }));
});

test("a reload during a download shows the task paused; downloading again starts a new task", async () => {
  const h = harness();
  void h.manager.startDownload(QWEN);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.onProgress!({ modelId: QWEN, status: "downloading", progress: 0.4, text: "", cached: false, downloadedBytes: 400, totalBytes: 1000 });
  const reloaded = h.make();
  expect(reloaded.getTask(QWEN)).toMatchObject({ status: "paused", progress: 0.4, downloadedBytes: 400 });
  expect(reloaded.isModelDownloading(QWEN)).toBe(false);
  void reloaded.startDownload(QWEN);
  expect(reloaded.getTask(QWEN)).toMatchObject({ status: "downloading", progress: 0 });
});

test("the older saved form with a single task is read back too", () => {
  localStorage.setItem(DOWNLOADS_KEY, JSON.stringify({ task: { modelId: LLAMA, status: "retrying", progress: 0.2 } }));
  expect(harness().manager.getTask(LLAMA)?.status).toBe("paused");
});

test("a download finished while another model was resident loads that model again, unless more downloads wait", async () => {
  const h = harness();
  h.state.resident = LLAMA;
  void h.manager.startDownload(QWEN);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.resolve();
  await vi.waitFor(() => expect(h.loads.map((load) => load.modelId)).toEqual([QWEN, LLAMA]));
  h.loads[1]!.resolve();
  await vi.waitFor(() => expect(h.manager.getTask(QWEN)?.status).toBe("completed"));

  const queued = harness();
  queued.state.resident = LLAMA;
  void queued.manager.startDownload(QWEN);
  void queued.manager.startDownload(CODER);
  await vi.waitFor(() => expect(queued.loads).toHaveLength(1));
  queued.loads[0]!.resolve();
  await vi.waitFor(() => expect(queued.loads.map((load) => load.modelId)).toEqual([QWEN, CODER]));
});

test("a failed restore is logged and reported as an engine event", async () => {
  const h = harness();
  h.state.resident = LLAMA;
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  void h.manager.startDownload(QWEN);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.resolve();
  await vi.waitFor(() => expect(h.loads).toHaveLength(2));
  h.loads[1]!.reject(new Error("no memory"));
  await vi.waitFor(() => expect(h.engineEvents).toEqual([{ type: "restore_failed", modelId: LLAMA, message: "no memory" }]));
  expect(error.mock.calls[0]![0]).toBe("[backgroundDownloadManager] restore failed");
});

test("while the engine generates, the download waits and checks again every 3 s", async () => {
  const h = harness();
  h.state.generating = true;
  void h.manager.startDownload(QWEN);
  expect(h.manager.getTask(QWEN)?.status).toBe("queued");
  await h.advance(3_000);
  expect(h.loads).toHaveLength(0);
  h.state.generating = false;
  h.state.since = 4_000;
  await h.advance(3_000);
  expect(h.loads).toHaveLength(0);
  h.state.since = 7_000;
  await h.advance(3_000);
  expect(h.loads).toHaveLength(1);
});

test("cancelling stops the running download, forgets it and starts the next one", async () => {
  const h = harness();
  void h.manager.startDownload(QWEN);
  void h.manager.startDownload(CODER);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.manager.cancelDownload(QWEN);
  expect(h.cancelled).toEqual([QWEN]);
  expect(h.manager.getTask(QWEN)).toBeUndefined();
  await vi.waitFor(() => expect(h.loads.map((load) => load.modelId)).toEqual([QWEN, CODER]));
  h.loads[0]!.reject(new Error("The download was cancelled."));
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(h.events.some((event) => event.type === "failed" && event.task.modelId === QWEN)).toBe(false);
  expect(h.events.some((event) => event.type === "cancelled" && event.task.modelId === QWEN)).toBe(true);
  expect(JSON.parse(localStorage.getItem(DOWNLOADS_KEY)!).downloads.map((task: { modelId: string }) => task.modelId)).toEqual([CODER]);
});

test("cancelling the last download of a batch loads again the model held before the batch", async () => {
  const h = harness();
  h.state.resident = LLAMA;
  void h.manager.startDownload(QWEN);
  void h.manager.startDownload(CODER);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.resolve();
  await vi.waitFor(() => expect(h.loads.map((load) => load.modelId)).toEqual([QWEN, CODER]));
  h.manager.cancelDownload(CODER);
  h.loads[1]!.reject(new Error("The download was cancelled."));
  await vi.waitFor(() => expect(h.loads.map((load) => load.modelId)).toEqual([QWEN, CODER, LLAMA]));
  h.loads[2]!.resolve();
  expect(h.state.resident).toBe(LLAMA);
});

test("a storage failure drops only the failing model's files before its retry; the other downloaded models keep theirs", async () => {
  const h = harness();
  const repo = (id: string) => localModelEntry(id)!.onnx!.repo;
  await holdModelFiles(h.storage, HUB, repo(QWEN), false);
  await holdModelFiles(h.storage, HUB, repo(LLAMA), true, "q4");
  h.cache.updateCacheInfo(LLAMA, 5, true);
  void h.manager.startDownload(QWEN);
  await vi.waitFor(() => expect(h.loads).toHaveLength(1));
  h.loads[0]!.reject(new Error("ArtifactIndexedDBCache failed to fetch: " + HUB + "/" + repo(QWEN) + "/resolve/main/onnx/model_q4f16.onnx"));
  await vi.waitFor(() => expect(h.manager.getTask(QWEN)?.status).toBe("retrying"));
  await h.advance(2_000);
  await vi.waitFor(() => expect(h.loads).toHaveLength(2));
  const kept = async () => (await (await h.storage.open("webllm/model")).keys()).map((key) => key.url);
  expect((await kept()).some((url) => url.includes(repo(QWEN)))).toBe(false);
  expect((await kept()).filter((url) => url.includes(repo(LLAMA)))).toHaveLength(4);
  expect(await h.cache.isModelCached(LLAMA)).toBe(true);
  expect(h.storage.deleted).toEqual([]);
});
