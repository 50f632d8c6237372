// What the main screen starts for the code runtimes once it has mounted: the
// warm-up of the Python worker when the page is idle (at the latest after 10
// seconds). Model-written JavaScript never runs in this page: the shell runs
// it in a sandbox of its own.

import { core } from "../foundation/native";

export const WARM_UP_TIMEOUT_MS = 10_000;

interface IdleWindow {
  requestIdleCallback?: (callback: () => void, options: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
}

/** Asks the core to start the Python worker at idle; a failure is logged. Returns the cancel function. */
export function scheduleCodeWarmUp(host: IdleWindow = window as IdleWindow): () => void {
  const warmUp = () =>
    void core("codeRuntimes.warmUp").catch((error: unknown) => console.error("[codeExecution] the Python warm-up failed", error));
  if (host.requestIdleCallback) {
    const handle = host.requestIdleCallback(warmUp, { timeout: WARM_UP_TIMEOUT_MS });
    return () => host.cancelIdleCallback?.(handle);
  }
  // Without idle callbacks, the latest moment the idle callback would have come.
  const timer = setTimeout(warmUp, WARM_UP_TIMEOUT_MS);
  return () => clearTimeout(timer);
}
