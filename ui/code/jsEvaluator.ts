// Runs model-written JavaScript in a dedicated worker of its own, one worker
// per run, ended when the run finishes or reaches its time limit. The code is
// the body of a strict-mode function of `console` and the given variables;
// what it logs goes to the page's log, not into the result.

import { evaluatorWorkerMain, type EvaluatorMessage, type EvaluatorRequest } from "./evaluatorWorker";

/** The output of every successful run. */
export const JS_SUCCESS_OUTPUT = "JavaScript executed successfully";

export interface JsRunParams {
  code: string;
  variables: Record<string, unknown>;
  timeoutMs: number;
}

export interface JsRunAnswer {
  success: boolean;
  output: string;
  result?: unknown;
  error?: string;
}

/** The part of a Worker the evaluator uses. */
export interface EvaluatorWorker {
  postMessage(request: EvaluatorRequest): void;
  terminate(): void;
  onmessage: ((event: { data: EvaluatorMessage }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

/** A real worker running `evaluatorWorkerMain`, from a script made in memory. */
export function createEvaluatorWorker(): EvaluatorWorker {
  const source = `"use strict";\n(${evaluatorWorkerMain.toString()})(self);\n`;
  const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  try {
    return new Worker(url) as unknown as EvaluatorWorker;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** Runs the code once; every failure, the time limit included, is in the answer. */
export function runJavaScript(params: JsRunParams, makeWorker: () => EvaluatorWorker = createEvaluatorWorker): Promise<JsRunAnswer> {
  return new Promise((resolve) => {
    let worker: EvaluatorWorker;
    try {
      worker = makeWorker();
    } catch (error) {
      resolve({ success: false, output: "", error: `The JavaScript worker could not start: ${String(error)}` });
      return;
    }
    let settled = false;
    const finish = (answer: JsRunAnswer) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.terminate();
      resolve(answer);
    };
    const timer = setTimeout(
      () => finish({ success: false, output: "", error: `Execution timed out after ${params.timeoutMs}ms` }),
      params.timeoutMs,
    );
    worker.onmessage = ({ data }) => {
      if (data.kind === "log") {
        (data.level === "error" ? console.error : console.log)("[codeExecution]", data.text);
        return;
      }
      finish(data.success ? { success: true, output: JS_SUCCESS_OUTPUT, result: data.result } : { success: false, output: "", error: data.error });
    };
    worker.onerror = (event) => finish({ success: false, output: "", error: event.message || "The JavaScript worker failed." });
    worker.postMessage({ code: params.code, variables: params.variables });
  });
}
