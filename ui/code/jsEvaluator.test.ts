import { afterEach, expect, test, vi } from "vitest";
import { evaluatorWorkerMain, type EvaluatorMessage, type EvaluatorScope } from "./evaluatorWorker";
import { JS_SUCCESS_OUTPUT, runJavaScript, type EvaluatorWorker } from "./jsEvaluator";

afterEach(() => vi.useRealTimers());

/** A worker whose other end runs the real evaluator body in this thread, or never answers. */
function fakeWorker(answers = true) {
  const worker = {
    terminated: false,
    onmessage: null,
    onerror: null,
    terminate() {
      this.terminated = true;
    },
    postMessage(request) {
      if (!answers) return;
      const scope: EvaluatorScope = {
        onmessage: null,
        postMessage: (message: EvaluatorMessage) => setTimeout(() => worker.onmessage?.({ data: message }), 0),
      };
      evaluatorWorkerMain(scope);
      scope.onmessage!({ data: request });
    },
  } as EvaluatorWorker & { terminated: boolean };
  return worker;
}

test.each([
  { name: "a result", code: "return n * 2", answer: { success: true, output: JS_SUCCESS_OUTPUT, result: 42 } },
  { name: "logging only", code: "console.log('hi')", answer: { success: true, output: JS_SUCCESS_OUTPUT, result: undefined } },
  { name: "a thrown error", code: "throw new Error('nope')", answer: { success: false, output: "", error: "nope" } },
])("$name: the answer, and the worker is ended", async ({ code, answer }) => {
  const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
  const worker = fakeWorker();
  expect(await runJavaScript({ code, variables: { n: 21 }, timeoutMs: 1000 }, () => worker)).toEqual(answer);
  expect(worker.terminated).toBe(true);
  if (code.includes("console.log")) expect(log).toHaveBeenCalledWith("[codeExecution]", "hi");
});

test("a run past its limit is ended and answers the time-out text", async () => {
  vi.useFakeTimers();
  const worker = fakeWorker(false);
  const answer = runJavaScript({ code: "while (true) {}", variables: {}, timeoutMs: 1500 }, () => worker);
  await vi.advanceTimersByTimeAsync(1500);
  expect(await answer).toEqual({ success: false, output: "", error: "Execution timed out after 1500ms" });
  expect(worker.terminated).toBe(true);
});

test("a worker that cannot start gives a failed run", async () => {
  const answer = await runJavaScript({ code: "return 1", variables: {}, timeoutMs: 1000 }, () => {
    throw new Error("no workers here");
  });
  expect(answer).toMatchObject({ success: false, output: "" });
  expect(answer.error).toContain("no workers here");
});
