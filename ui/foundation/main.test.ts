import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  document.body.innerHTML = "";
});

/** Loads the entry module afresh on a page with an empty root, as the host page does. */
async function bootEntry(): Promise<void> {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  await import("./main");
  // The page mounts once the application module it imports lazily has loaded: tens of seconds on a loaded machine.
  await vi.waitFor(() => expect(document.querySelector("#root header")).not.toBeNull(), { timeout: 90_000 });
}

function contextMenuCancelled(): boolean {
  const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  document.getElementById("root")!.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("entry module", () => {
  // Hardening stays on the document once installed, so the plain browser goes first.
  test.each([
    { name: "in a plain browser the context menu stays", inShell: false },
    { name: "inside the desktop shell it hardens the page", inShell: true },
  ])("$name, mounts the application and receives shell events", async ({ inShell }) => {
    if (inShell) shell = installFakeShell(() => '{"ok":true,"value":null}');
    await bootEntry();
    expect(contextMenuCancelled()).toBe(inShell);
    expect(typeof window.__zornesDispatch).toBe("function");
  }, 120_000);
});
