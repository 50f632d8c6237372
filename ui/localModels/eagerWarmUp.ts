// Loading the local model routed to code generation when the main screen
// opens, once the page is idle, so the first local answer does not wait for
// the load; only when local models are offered, nothing is loaded or loading,
// and the model's files are already on this machine.

import type { LocalModelArbiter } from "./localModelArbiter";
import type { WebllmService } from "./webllmService";

export const WARM_UP_IDLE_TIMEOUT_MS = 8_000;
export const WARM_UP_DELAY_MS = 3_000;

interface RoutedModel {
  id: string;
  provider: string;
}

/** The model routed to "CODE_GEN" when its provider is "webllm", else null. */
export async function getConfiguredLocalChatModel(readRouting: () => Promise<{ resolved: Record<string, RoutedModel | undefined> }>): Promise<string | null> {
  const routed = (await readRouting()).resolved.CODE_GEN;
  return routed?.provider === "webllm" ? routed.id : null;
}

export interface WarmUpDeps {
  arbiter: Pick<LocalModelArbiter, "requestModel">;
  service: Pick<WebllmService, "isModelLoaded" | "isInitializingModel">;
  eligible: () => boolean;
  configuredModel: () => Promise<string | null>;
  isCached: (modelId: string) => Promise<boolean>;
  /** Runs `work` when the page is idle (at most 8 s later), or after 3 s where idle callbacks do not exist. */
  whenIdle?: (work: () => void) => void;
}

function pageIdle(work: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: (work: () => void, options: { timeout: number }) => unknown }).requestIdleCallback;
  if (typeof idle === "function") idle(work, { timeout: WARM_UP_IDLE_TIMEOUT_MS });
  else setTimeout(work, WARM_UP_DELAY_MS);
}

/** Schedules the warm-up; resolves once it has run (or was not needed). */
export async function scheduleEagerWarmUp(deps: WarmUpDeps): Promise<void> {
  try {
    if (!deps.eligible()) return;
    const modelId = await deps.configuredModel();
    if (!modelId) return;
    await new Promise<void>((resolve) => (deps.whenIdle ?? pageIdle)(resolve));
    if (deps.service.isModelLoaded() || deps.service.isInitializingModel()) return;
    if (!(await deps.isCached(modelId).catch(() => false))) return;
    await deps.arbiter.requestModel(modelId, "background");
  } catch (error) {
    console.error("[LocalModelArbiter] eager warm-up failed", error);
  }
}
