// Who may swap the one engine slot, and when: requests wait in a queue ordered
// by priority (equal priorities in arrival order), one pump serves them, and a
// swap waits until the engine is idle (at most 15 s for an interactive request,
// 120 s for the others; the engine service's load chain keeps loads apart).

import type { LocalModelProgress } from "./engineServiceTypes";
import type { WebllmService } from "./webllmService";

export type LocalModelPriority = "interactive" | "zorne-task" | "background";

const RANK: Record<LocalModelPriority, number> = { interactive: 0, "zorne-task": 1, background: 2 };
export const IDLE_WAIT_MS: Record<LocalModelPriority, number> = { interactive: 15_000, "zorne-task": 120_000, background: 120_000 };
export const POLL_MS = 500;
export const RECENT_GENERATION_MS = 5_000;
export const IDLE_TIMEOUT_LOG = "[LocalModelArbiter] engine-idle wait timed out; proceeding — init queue serializes the swap";

interface Request {
  modelId: string;
  priority: LocalModelPriority;
  onProgress?: (progress: LocalModelProgress) => void;
  resolve: () => void;
  reject: (error: unknown) => void;
}

export interface ArbiterDeps {
  service: Pick<WebllmService, "getCurrentModel" | "isModelLoaded" | "isInitializingModel" | "isCallInFlight" | "isGenerating" | "msSinceLastGeneration" | "initializeModel">;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export class LocalModelArbiter {
  private readonly queue: Request[] = [];
  private pumping = false;

  constructor(private readonly deps: ArbiterDeps) {}

  /** Resolves when `modelId` is resident. */
  requestModel(modelId: string, priority: LocalModelPriority = "interactive", onProgress?: (progress: LocalModelProgress) => void): Promise<void> {
    if (this.resident(modelId)) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const request: Request = { modelId, priority, resolve, reject, ...(onProgress ? { onProgress } : {}) };
      const at = this.queue.findIndex((queued) => RANK[queued.priority] > RANK[priority]);
      if (at === -1) this.queue.push(request);
      else this.queue.splice(at, 0, request);
      if (!this.pumping) void this.pump();
    });
  }

  /** The ids waiting, in the order they will be served. */
  waiting(): Array<{ modelId: string; priority: LocalModelPriority }> {
    return this.queue.map(({ modelId, priority }) => ({ modelId, priority }));
  }

  private resident(modelId: string): boolean {
    return this.deps.service.isModelLoaded() && this.deps.service.getCurrentModel() === modelId;
  }

  private idle(priority: LocalModelPriority): boolean {
    const service = this.deps.service;
    if (service.isInitializingModel()) return false;
    if (priority === "interactive") return !service.isCallInFlight();
    return !service.isGenerating() && service.msSinceLastGeneration() >= RECENT_GENERATION_MS;
  }

  private async waitForIdle(priority: LocalModelPriority): Promise<void> {
    const deadline = this.deps.now() + IDLE_WAIT_MS[priority];
    while (!this.idle(priority)) {
      if (this.deps.now() >= deadline) {
        console.warn(IDLE_TIMEOUT_LOG);
        return;
      }
      await this.deps.sleep(POLL_MS);
    }
  }

  private async pump(): Promise<void> {
    this.pumping = true;
    try {
      while (this.queue.length > 0) {
        const request = this.queue.shift()!;
        const same = (queued: Request) => queued.modelId === request.modelId;
        try {
          if (!this.resident(request.modelId)) {
            await this.waitForIdle(request.priority);
            await this.deps.service.initializeModel(request.modelId, request.onProgress);
          }
          request.resolve();
          for (const queued of this.queue.filter(same)) queued.resolve();
        } catch (error) {
          request.reject(error);
          for (const queued of this.queue.filter(same)) queued.reject(error);
        }
        for (let i = this.queue.length - 1; i >= 0; i -= 1) if (same(this.queue[i]!)) this.queue.splice(i, 1);
      }
    } finally {
      this.pumping = false;
    }
  }
}
