import { expect, test } from "vitest";
import { evaluatorWorkerMain, type EvaluatorMessage, type EvaluatorScope } from "./evaluatorWorker";

/** A worker scope in this thread, with the doors a real worker has. */
function fakeScope() {
  const posted: EvaluatorMessage[] = [];
  const doors = { fetch: () => "fetched", XMLHttpRequest: class {}, WebSocket: class {}, importScripts: () => undefined, indexedDB: {} };
  const scope = Object.create(doors) as EvaluatorScope & Record<string, unknown>;
  scope.postMessage = (message) => posted.push(message);
  scope.onmessage = null;
  scope.caches = {};
  evaluatorWorkerMain(scope);
  const run = async (code: string, variables: Record<string, unknown> = {}) => {
    posted.length = 0;
    scope.onmessage!({ data: { code, variables } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { done: posted.find((m) => m.kind === "done"), logs: posted.filter((m) => m.kind === "log") };
  };
  return { scope, run };
}

test.each([
  { name: "the return value", code: "return a + b", variables: { a: 2, b: 3 }, done: { success: true, result: 5 } },
  { name: "no return gives no result", code: "const x = 1;", variables: {}, done: { success: true, result: undefined } },
  { name: "a promise is awaited", code: "return Promise.resolve(a * 2)", variables: { a: 4 }, done: { success: true, result: 8 } },
  { name: "records stay records", code: "return { list: [1, 'two'], nested: { ok: true } }", variables: {}, done: { success: true, result: { list: [1, "two"], nested: { ok: true } } } },
  { name: "an uncloneable value gives its text", code: "return () => 1", variables: {}, done: { success: true, result: "() => 1" } },
  { name: "strict mode: this is undefined", code: "return typeof this", variables: {}, done: { success: true, result: "undefined" } },
  { name: "a thrown error", code: "throw new Error('boom')", variables: {}, done: { success: false, error: "boom" } },
  { name: "a rejected promise", code: "return Promise.reject(new TypeError('late'))", variables: {}, done: { success: false, error: "late" } },
  { name: "strict mode: undeclared names fail", code: "undeclared = 1", variables: {}, done: { success: false, error: "undeclared is not defined" } },
  { name: "a variable named console replaces the forwarder", code: "return console.marker", variables: { console: { marker: 7 } }, done: { success: true, result: 7 } },
])("$name", async ({ code, variables, done }) => {
  const { run } = fakeScope();
  expect((await run(code, variables)).done).toEqual({ kind: "done", ...done });
});

test("a syntax error fails the run with its message", async () => {
  const { done } = await fakeScope().run("return (");
  expect(done).toMatchObject({ kind: "done", success: false });
  expect(done && !done.success && done.error.length > 0).toBe(true);
});

test("console.log and console.error are forwarded as log lines, not results", async () => {
  const { done, logs } = await fakeScope().run("console.log('hello', { n: 1 }); console.error('bad')");
  expect(done).toEqual({ kind: "done", success: true, result: undefined });
  expect(logs).toEqual([
    { kind: "log", level: "log", text: 'hello {"n":1}' },
    { kind: "log", level: "error", text: "bad" },
  ]);
});

test("the worker's network and storage doors are closed before any code runs", () => {
  // In the real worker the code's free names resolve on this scope.
  const { scope } = fakeScope();
  for (const name of ["fetch", "XMLHttpRequest", "WebSocket", "importScripts", "indexedDB", "caches"]) {
    expect(scope[name]).toBeUndefined();
    expect(() => Object.defineProperty(scope, name, { value: () => "reopened" })).toThrow();
  }
});
