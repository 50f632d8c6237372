// The body of the JavaScript evaluator's dedicated worker. It is turned into
// the worker's source text, so it must stay self-contained: no imports and no
// outer names. A worker has no `webkit` message handlers, so model code can
// never reach the shell or the core; before any code runs, the worker also
// removes every network and storage door it has (fetch, XHR, sockets,
// importScripts, IndexedDB, caches, nested workers), as a policy of
// connect-src 'none' would.

/** What the page posts to the worker. */
export interface EvaluatorRequest {
  code: string;
  variables: Record<string, unknown>;
}

/** What the worker posts back: log lines while it runs, then one outcome. */
export type EvaluatorMessage =
  | { kind: "log"; level: "log" | "error"; text: string }
  | { kind: "done"; success: true; result: unknown }
  | { kind: "done"; success: false; error: string };

/** The part of a worker's global scope the evaluator uses. */
export interface EvaluatorScope {
  postMessage(message: EvaluatorMessage): void;
  onmessage: ((event: { data: EvaluatorRequest }) => void) | null;
}

export function evaluatorWorkerMain(scope: EvaluatorScope): void {
  const doors = [
    "fetch", "XMLHttpRequest", "WebSocket", "WebTransport", "EventSource", "importScripts", "indexedDB",
    "caches", "BroadcastChannel", "Worker", "SharedWorker", "Request", "Response", "Headers", "navigator",
  ];
  for (const name of doors) {
    for (let owner: object | null = scope; owner; owner = Object.getPrototypeOf(owner)) {
      if (Object.getOwnPropertyDescriptor(owner, name)?.configurable) delete (owner as Record<string, unknown>)[name];
    }
    try {
      Object.defineProperty(scope, name, { value: undefined, writable: false, configurable: false });
    } catch {
      // A door that cannot be redefined was deleted above or never existed.
    }
  }

  const describe = (value: unknown): string => {
    if (typeof value === "string") return value;
    try {
      return JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  };
  const plain = (value: unknown): unknown => {
    if (value === undefined) return undefined;
    try {
      return structuredClone(value);
    } catch {
      try {
        return JSON.parse(JSON.stringify(value));
      } catch {
        return String(value);
      }
    }
  };
  const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

  scope.onmessage = (event) => {
    const { code, variables } = event.data;
    const names = Object.keys(variables ?? {});
    const forwarder = {
      log: (...args: unknown[]) => scope.postMessage({ kind: "log", level: "log", text: args.map(describe).join(" ") }),
      error: (...args: unknown[]) => scope.postMessage({ kind: "log", level: "error", text: args.map(describe).join(" ") }),
    };
    // A variable named console replaces the forwarder.
    const parameters = names.includes("console") ? names : ["console", ...names];
    const values = parameters.map((name) => (name === "console" && !names.includes("console") ? forwarder : variables[name]));
    const finish = (outcome: EvaluatorMessage) => scope.postMessage(outcome);
    try {
      const body = new Function(...parameters, `"use strict";\n${code}`);
      const returned: unknown = body(...values);
      Promise.resolve(returned).then(
        (value) => finish({ kind: "done", success: true, result: plain(value) }),
        (error: unknown) => finish({ kind: "done", success: false, error: message(error) }),
      );
    } catch (error) {
      finish({ kind: "done", success: false, error: message(error) });
    }
  };
}
