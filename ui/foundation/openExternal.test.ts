import { afterEach, expect, test, vi } from "vitest";
import { openExternal } from "./openExternal";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

const URL_TO_OPEN = "https://example.org/docs";

test.each([
  { name: "plain browser opens a new window", reply: null, shellOpens: false, windowOpens: true },
  { name: "shell opens the link", reply: '{"ok":true,"value":null}', shellOpens: true, windowOpens: false },
  { name: "failing shell falls back", reply: '{"ok":false,"error":"denied"}', shellOpens: true, windowOpens: true },
])("$name", async ({ reply, shellOpens, windowOpens }) => {
  if (reply) shell = installFakeShell(() => reply);
  const open = vi.spyOn(window, "open").mockImplementation(() => null);
  const error = vi.spyOn(console, "error").mockImplementation(() => {});

  await expect(openExternal(URL_TO_OPEN)).resolves.toBeUndefined();

  expect(shell?.posted.map((p) => p.message) ?? []).toEqual(
    shellOpens ? [{ secret: "launch-secret", cmd: "shell|open", args: { url: URL_TO_OPEN } }] : [],
  );
  expect(open.mock.calls).toEqual(windowOpens ? [[URL_TO_OPEN, "_blank", "noopener,noreferrer"]] : []);
  expect(error.mock.calls.map((call) => call[0])).toEqual(shellOpens && windowOpens ? ["[openExternal]"] : []);
});

test("never throws, even when the new window cannot open", async () => {
  vi.spyOn(window, "open").mockImplementation(() => {
    throw new Error("blocked");
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  await expect(openExternal(URL_TO_OPEN)).resolves.toBeUndefined();
});
