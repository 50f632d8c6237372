import { afterEach, beforeEach, expect, test } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { PageServiceError, startPageServices } from "./pageServices";

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell(() => JSON.stringify({ ok: true, value: { accepted: true } }));
});
afterEach(() => shell.uninstall());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function posted(method: string) {
  return shell.posted.filter((p) => p.message.method === method).map((p) => p.message.params);
}

test("requests are answered through pageServices.reply with the result or the error", async () => {
  const stop = startPageServices({
    double: async (params) => (params as { n: number }).n * 2,
    broken: async () => {
      throw new Error("it broke");
    },
    coded: async () => {
      throw new PageServiceError("worker_failed", "the worker failed");
    },
  });
  expect(posted("pageServices.attach")).toEqual([{ services: ["double", "broken", "coded"] }]);
  dispatchShellEvent({ event: "pageServices.request", data: { id: 1, service: "double", params: { n: 4 } } });
  dispatchShellEvent({ event: "pageServices.request", data: { id: 2, service: "broken", params: {} } });
  dispatchShellEvent({ event: "pageServices.request", data: { id: 3, service: "toString", params: {} } });
  dispatchShellEvent({ event: "pageServices.request", data: { id: 5, service: "coded", params: {} } });
  await settle();
  const byId = (params: unknown) => (params as { id: number }).id;
  expect(posted("pageServices.reply").sort((a, b) => byId(a) - byId(b))).toEqual([
    { id: 1, result: 8 },
    { id: 2, error: { code: "page_error", message: "it broke" } },
    { id: 3, error: { code: "not_available", message: 'This page does not answer "toString".' } },
    { id: 5, error: { code: "worker_failed", message: "the worker failed" } },
  ]);
  stop();
  expect(posted("pageServices.attach")).toEqual([{ services: ["double", "broken", "coded"] }, { services: [] }]);
  dispatchShellEvent({ event: "pageServices.request", data: { id: 4, service: "double", params: { n: 1 } } });
  await settle();
  expect(posted("pageServices.reply")).toHaveLength(4);
});
