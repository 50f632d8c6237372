import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { MarkdownRefineView } from "./MarkdownRefineView";

let shell: FakeShell;
let saveAnswer: { ok: boolean; value?: unknown; error?: unknown };

const ADDRESS = "zornes://files/0123456789abcdef0123456789abcdef";
const RESULT = "The report is made.\n\n### Generated Files:\n- [Download report.pdf](" + ADDRESS + ")\n";

beforeEach(() => {
  saveAnswer = { ok: true, value: null };
  shell = installFakeShell(({ channel, message }) => {
    if (channel === "invoke" && message.cmd === "dialog|save") return JSON.stringify({ ok: true, value: "/home/me/report.pdf" });
    if (channel === "core" && message.method === "files.save") return JSON.stringify(saveAnswer);
    return JSON.stringify({ ok: false, error: { code: "not_found", message: "x" } });
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function clickDownloadLine() {
  act(() => render(<MarkdownRefineView source={RESULT} onApplyPreview={() => {}} />, root()));
  const link = root().querySelector<HTMLElement>("[data-produced-file]")!;
  expect(link.textContent).toBe("Download report.pdf");
  await act(async () => void link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  return root().querySelector('[data-testid="file-link-status"]')?.textContent ?? null;
}

test("a download line in the text saves its file where the save dialog says, and says so", async () => {
  expect(await clickDownloadLine()).toBe("Saved report.pdf");
  const saves = shell.posted.filter((p) => p.message.method === "files.save").map((p) => p.message.params);
  expect(saves).toEqual([{ address: ADDRESS, path: "/home/me/report.pdf" }]);
});

test("a download line whose file cannot be saved says why instead of doing nothing", async () => {
  saveAnswer = { ok: false, error: { code: "not_found", message: "The file is no longer stored." } };
  expect(await clickDownloadLine()).toBe("Save failed: The file is no longer stored.");
});
