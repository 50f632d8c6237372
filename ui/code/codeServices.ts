// What the main screen starts for the code runtimes once it has mounted: the
// page service that runs JavaScript, and the warm-up of the Python worker
// when the page is idle (at the latest after 10 seconds).

import { core } from "../foundation/native";
import { runJavaScript, type EvaluatorWorker, type JsRunParams } from "./jsEvaluator";
import type { PageServiceHandler } from "./pageServices";

export const WARM_UP_TIMEOUT_MS = 10_000;
/** The run limit when the core's request does not give one. */
const DEFAULT_TIMEOUT_MS = 60_000;

function runParams(params: unknown): JsRunParams {
  const given = (typeof params === "object" && params !== null ? params : {}) as Partial<JsRunParams>;
  return {
    code: typeof given.code === "string" ? given.code : "",
    variables: typeof given.variables === "object" && given.variables !== null ? given.variables : {},
    timeoutMs: typeof given.timeoutMs === "number" && given.timeoutMs > 0 ? given.timeoutMs : DEFAULT_TIMEOUT_MS,
  };
}

/** The page service "runJavaScript". */
export function codePageServices(makeWorker?: () => EvaluatorWorker): Record<string, PageServiceHandler> {
  return { runJavaScript: (params) => runJavaScript(runParams(params), makeWorker) };
}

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
