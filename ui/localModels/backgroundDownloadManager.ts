// Local model downloads in the background: one at a time, the rest queued in
// order; retried with growing delays on network and storage failures; waiting
// while the engine generates or loads; kept across reloads of the window (as
// paused tasks, which a new download resumes from the pieces already fetched);
// cancellable; and followed by reloading the model that was resident before.
// Downloading a model is loading it: the engine fetches the files as it loads.

import { localModelName, totalBytesOf } from "./localCatalogue";
import type { KeyValueStore } from "./localModelStorage";
import { DOWNLOAD_CANCELLED } from "./modelDownload";
import type { WebllmCache } from "./webllmCache";
import { LocalEngineError, type LocalModelProgress } from "./engineServiceTypes";
import type { WebllmService } from "./webllmService";

export type DownloadStatus = "queued" | "downloading" | "retrying" | "paused" | "completed" | "failed";

export interface ModelDownloadTask {
  modelId: string;
  status: DownloadStatus;
  progress: number;
  startTime: number;
  lastUpdateTime: number;
  retryCount: number;
  maxRetries: number;
  totalBytes: number;
  downloadedBytes: number;
  downloadSpeed: string;
  estimatedTimeRemaining: number;
  error?: string;
}

export type DownloadEventType = "queued" | "started" | "progress" | "retry" | "completed" | "failed" | "cancelled";

export interface DownloadEvent {
  type: DownloadEventType;
  task: ModelDownloadTask;
  modelName: string;
  allDownloads: ModelDownloadTask[];
}

export const DOWNLOADS_KEY = "quelt_background_downloads";
export const RETRY_DELAYS_MS = [2_000, 5_000, 10_000, 30_000, 60_000];
export const BUSY_RECHECK_MS = 3_000;
export const RECENT_GENERATION_MS = 5_000;
export const MAX_RETRIES = 5;
const RETRYABLE = ["indexeddb", "artifactindexeddbc", "network", "fetch", "failed to fetch", "quota", "timeout", "timed out", "aborted", "networkerror"];
const PURGE_FIRST = ["cache.add", "networkerror", "mlc-chat-config", "indexeddb", "artifactindexeddbc", "corrupted or incomplete", "chat config shard"];
const ACTIVE: DownloadStatus[] = ["queued", "downloading", "retrying"];
const SAVED: DownloadStatus[] = ["queued", "downloading", "retrying", "paused"];

export interface DownloadManagerDeps {
  service: Pick<
    WebllmService,
    "initializeModel" | "getCurrentModel" | "isModelLoaded" | "isGenerating" | "isInitializingModel" | "msSinceLastGeneration" | "emitLocalModelEvent" | "cancelLoad"
  >;
  /** Drops one model's downloaded files (and its journal entry); the other models' stay. */
  cache: Pick<WebllmCache, "clearModelCache">;
  kv: () => KeyValueStore | null;
  now: () => number;
  setTimer: (work: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  notify: (title: string, body: string) => void;
  /** Called when a download finished, so the core hears of the new model. */
  onFinished?: (modelId: string) => void;
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class BackgroundDownloadManager {
  private readonly tasks = new Map<string, ModelDownloadTask>();
  private queue: string[] = [];
  private current: string | null = null;
  private readonly timers = new Map<string, unknown>();
  private readonly finished = new Set<string>();
  private remembered: string | null = null;
  private batchStarted = false;
  private readonly listeners = new Set<(event: DownloadEvent) => void>();

  constructor(private readonly deps: DownloadManagerDeps) {
    this.restore();
  }

  private restore(): void {
    try {
      const text = this.deps.kv()?.getItem(DOWNLOADS_KEY);
      if (!text) return;
      const saved = JSON.parse(text) as { downloads?: ModelDownloadTask[]; task?: ModelDownloadTask };
      const list = Array.isArray(saved.downloads) ? saved.downloads : saved.task ? [saved.task] : [];
      for (const task of list) {
        if (typeof task?.modelId !== "string") continue;
        this.tasks.set(task.modelId, { ...task, status: ACTIVE.includes(task.status) ? "paused" : task.status });
      }
    } catch {
      // An unreadable saved queue is dropped.
    }
  }

  private save(): void {
    try {
      const kv = this.deps.kv();
      if (!kv) return;
      const downloads = [...this.tasks.values()].filter((task) => SAVED.includes(task.status));
      if (downloads.length === 0) kv.removeItem(DOWNLOADS_KEY);
      else kv.setItem(DOWNLOADS_KEY, JSON.stringify({ downloads, queue: this.queue }));
    } catch {
      // Saving is best effort.
    }
  }

  private emit(type: DownloadEventType, task: ModelDownloadTask): void {
    const event: DownloadEvent = { type, task: { ...task }, modelName: localModelName(task.modelId), allDownloads: this.allDownloads() };
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.error("[backgroundDownloadManager] listener threw", error);
      }
    }
  }

  allDownloads(): ModelDownloadTask[] {
    return [...this.tasks.values()].map((task) => ({ ...task }));
  }

  subscribe(listener: (event: DownloadEvent) => void): () => void {
    this.listeners.add(listener);
    for (const task of this.tasks.values()) {
      if (!ACTIVE.includes(task.status)) continue;
      try {
        listener({ type: "progress", task: { ...task }, modelName: localModelName(task.modelId), allDownloads: this.allDownloads() });
      } catch (error) {
        console.error("[backgroundDownloadManager] listener threw", error);
      }
    }
    return () => this.listeners.delete(listener);
  }

  isModelDownloading(modelId: string): boolean {
    const task = this.tasks.get(modelId);
    return task !== undefined && ACTIVE.includes(task.status);
  }

  getTask(modelId: string): ModelDownloadTask | undefined {
    const task = this.tasks.get(modelId);
    return task ? { ...task } : undefined;
  }

  getQueuePosition(modelId: string): number {
    return this.queue.indexOf(modelId) + 1;
  }

  async startDownload(modelId: string): Promise<void> {
    if (this.isModelDownloading(modelId)) return;
    const now = this.deps.now();
    const task: ModelDownloadTask = {
      modelId,
      status: "queued",
      progress: 0,
      startTime: now,
      lastUpdateTime: now,
      retryCount: 0,
      maxRetries: MAX_RETRIES,
      totalBytes: totalBytesOf(modelId),
      downloadedBytes: 0,
      downloadSpeed: "",
      estimatedTimeRemaining: 0,
    };
    this.tasks.set(modelId, task);
    this.finished.delete(modelId);
    if (this.current !== null && this.current !== modelId) {
      this.queue.push(modelId);
      this.save();
      this.emit("queued", task);
      return;
    }
    task.status = "downloading";
    this.save();
    this.emit("started", task);
    await this.execute(modelId);
  }

  /** Stops the model's download (running, retrying or waiting) and forgets its task. */
  cancelDownload(modelId: string): void {
    const task = this.tasks.get(modelId);
    if (!task || !SAVED.includes(task.status)) return;
    this.clearTimerOf(modelId);
    this.queue = this.queue.filter((id) => id !== modelId);
    this.finished.add(modelId);
    this.tasks.delete(modelId);
    let wasRunning = false;
    if (this.current === modelId) {
      this.deps.service.cancelLoad(modelId);
      this.current = null;
      wasRunning = true;
    }
    this.save();
    this.emit("cancelled", { ...task, error: DOWNLOAD_CANCELLED });
    // The batch ends with this cancel: the model held before it comes back (the engine's loads run in order).
    if (wasRunning && this.queue.length === 0) void this.restoreEarlier(modelId);
    if (this.current === null) this.startNext();
  }

  private busy(): boolean {
    const service = this.deps.service;
    return service.isGenerating() || service.isInitializingModel() || service.msSinceLastGeneration() < RECENT_GENERATION_MS;
  }

  private clearTimerOf(modelId: string): void {
    const timer = this.timers.get(modelId);
    if (timer !== undefined) this.deps.clearTimer(timer);
    this.timers.delete(modelId);
  }

  private later(modelId: string, ms: number, work: () => void): void {
    this.clearTimerOf(modelId);
    this.timers.set(
      modelId,
      this.deps.setTimer(() => {
        this.timers.delete(modelId);
        work();
      }, ms),
    );
  }

  private async execute(modelId: string): Promise<void> {
    const task = this.tasks.get(modelId);
    if (!task) return;
    if (this.busy()) {
      this.current = modelId;
      task.status = "queued";
      this.save();
      this.emit("progress", task);
      this.later(modelId, BUSY_RECHECK_MS, () => {
        if (this.isModelDownloading(modelId)) void this.execute(modelId);
      });
      return;
    }
    this.current = modelId;
    if (!this.batchStarted) {
      this.batchStarted = true;
      this.remembered = this.deps.service.isModelLoaded() ? this.deps.service.getCurrentModel() : null;
    }
    task.status = "downloading";
    this.save();
    try {
      await this.deps.service.initializeModel(modelId, (report: LocalModelProgress) => this.onProgress(modelId, report));
    } catch (error) {
      this.handleFailure(modelId, error);
      return;
    }
    if (this.current !== modelId || this.finished.has(modelId)) return;
    await this.restoreEarlier(modelId);
    this.complete(modelId);
  }

  private onProgress(modelId: string, report: LocalModelProgress): void {
    const task = this.tasks.get(modelId);
    if (!task || this.finished.has(modelId)) return;
    task.progress = report.progress;
    task.lastUpdateTime = this.deps.now();
    task.downloadedBytes = report.downloadedBytes ?? Math.floor(report.progress * task.totalBytes);
    task.totalBytes = report.totalBytes ?? task.totalBytes;
    task.downloadSpeed = report.downloadSpeed ?? task.downloadSpeed;
    task.estimatedTimeRemaining = report.estimatedTimeRemaining ?? task.estimatedTimeRemaining;
    this.save();
    this.emit("progress", task);
  }

  private complete(modelId: string): void {
    const task = this.tasks.get(modelId);
    if (!task || this.finished.has(modelId)) return;
    this.finished.add(modelId);
    task.status = "completed";
    task.progress = 1;
    this.emit("completed", task);
    this.deps.notify("Local model ready", `${localModelName(modelId)} finished downloading and is loaded.`);
    this.clearTimerOf(modelId);
    this.current = null;
    this.save();
    this.deps.onFinished?.(modelId);
    this.startNext();
  }

  private handleFailure(modelId: string, error: unknown): void {
    const task = this.tasks.get(modelId);
    if (!task || this.current !== modelId || this.finished.has(modelId)) return;
    const message = describe(error);
    const lower = message.toLowerCase();
    // Damaged bytes were already fetched anew once by the engine service; more fetches would not mend them.
    const final = error instanceof LocalEngineError && error.details.loadError?.type === "checksum";
    if (!final && RETRYABLE.some((mark) => lower.includes(mark)) && task.retryCount < MAX_RETRIES) {
      const delay = RETRY_DELAYS_MS[Math.min(task.retryCount, RETRY_DELAYS_MS.length - 1)]!;
      task.status = "retrying";
      task.retryCount += 1;
      task.error = `${message} (Retry ${task.retryCount}/${MAX_RETRIES} in ${Math.round(delay / 1000)}s)`;
      this.save();
      this.emit("retry", task);
      // Damaged storage is mended by fetching this model's files again; the other downloaded models are not touched.
      const purge = PURGE_FIRST.some((mark) => lower.includes(mark)) ? this.deps.cache.clearModelCache(modelId).catch(() => undefined) : Promise.resolve();
      this.later(modelId, delay, () => {
        void purge.then(() => {
          const now = this.tasks.get(modelId);
          if (now?.status !== "retrying" || this.current !== modelId) return;
          now.status = "downloading";
          void this.execute(modelId);
        });
      });
      return;
    }
    this.finished.add(modelId);
    task.status = "failed";
    task.error = task.retryCount >= MAX_RETRIES ? `Download failed after ${MAX_RETRIES} retries: ${message}` : message;
    this.emit("failed", task);
    this.current = null;
    void this.restoreEarlier(modelId);
    this.save();
    this.startNext();
  }

  private async restoreEarlier(downloaded: string): Promise<void> {
    if (this.queue.length > 0) return;
    const earlier = this.remembered;
    this.batchStarted = false;
    const service = this.deps.service;
    if (!earlier || earlier === downloaded || (service.isModelLoaded() && service.getCurrentModel() === earlier)) {
      this.remembered = null;
      return;
    }
    try {
      await service.initializeModel(earlier);
      this.remembered = null;
    } catch (error) {
      console.error("[backgroundDownloadManager] restore failed", error);
      service.emitLocalModelEvent({ type: "restore_failed", modelId: earlier, message: describe(error) });
    }
  }

  private startNext(): void {
    if (this.current !== null) return;
    while (this.queue.length > 0) {
      const next = this.queue.shift()!;
      const task = this.tasks.get(next);
      if (!task) continue;
      if (task.status === "queued" || task.status === "paused") {
        task.status = "downloading";
        this.save();
        this.emit("started", task);
        void this.execute(next);
        return;
      }
    }
    this.save();
  }
}
