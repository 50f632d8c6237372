import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { fakePreviews, type FakePreviews } from "../foundation/testing/fakePreviews";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { useTestRoot } from "../foundation/testing/testRoot";
import { PreviewFrame } from "./previewFrame";

let shell: FakeShell;
let previews: FakePreviews;
let held: Array<() => void>;
let holdOpens: boolean;
let refuse: string | null;

// The shell goes after the frames have closed their documents.
beforeEach(() => {
  previews = fakePreviews();
  held = [];
  holdOpens = false;
  refuse = null;
  shell = installFakeShell((posted: PostedMessage) => {
    if (refuse && posted.message.method === "previews.open")
      return JSON.stringify({ ok: false, error: { code: "too_large", message: refuse } });
    const answer = previews.reply(posted) ?? JSON.stringify({ ok: false, error: { code: "not_found", message: "" } });
    if (!holdOpens || posted.message.method !== "previews.open") return answer;
    return new Promise<string>((resolve) => held.push(() => resolve(answer)));
  });
});
afterEach(() => shell.uninstall());
const testRoot = useTestRoot();

const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const frame = () => testRoot().querySelector("iframe");
const show = (html: string, sandbox = "allow-scripts") =>
  act(() => render(<PreviewFrame title="Preview" sandbox={sandbox} html={html} class="h-full" />, testRoot()));

test("the frame loads its document from an address of its own, sandboxed, and never inline", async () => {
  const page = '<link rel="stylesheet" href="https://cdn.example/site.css"><h1>Hi</h1>';
  show(page, "");
  await flush();
  expect(frame()!.getAttribute("src")).toMatch(/^zornes:\/\/preview\/[0-9]{32}$/);
  expect(previews.documentOf(frame())).toBe(page);
  expect(frame()!.hasAttribute("srcdoc")).toBe(false);
  expect(frame()!.getAttribute("sandbox")).toBe("");
  expect(frame()!.getAttribute("class")).toBe("h-full");
});

test("a new document replaces the shown one, whose address is closed; leaving closes the last", async () => {
  show("<p>one</p>");
  await flush();
  const first = frame()!.getAttribute("src")!;
  show("<p>two</p>");
  await flush();
  const second = frame()!.getAttribute("src")!;
  expect(second).not.toBe(first);
  expect(previews.documentOf(frame())).toBe("<p>two</p>");
  expect(previews.closed).toEqual([first]);
  // The same text again is the same document: nothing is opened anew.
  show("<p>two</p>");
  await flush();
  expect(frame()!.getAttribute("src")).toBe(second);
  act(() => render(null, testRoot()));
  await flush();
  expect(previews.closed).toEqual([first, second]);
  expect(previews.open.size).toBe(0);
});

test("an address that arrives after the frame moved on is closed at once, never shown", async () => {
  holdOpens = true;
  show("<p>stale</p>");
  await flush();
  show("<p>fresh</p>");
  await flush();
  expect(held).toHaveLength(2);
  held[1]!();
  await flush();
  held[0]!();
  await flush();
  expect(previews.documentOf(frame())).toBe("<p>fresh</p>");
  expect([...previews.open.values()]).toEqual(["<p>fresh</p>"]);
  act(() => render(null, testRoot()));
  await flush();
  expect(previews.open.size).toBe(0);
});

test("a document the core cannot open shows why in place of the frame", async () => {
  refuse = "The page is too large to preview (70000000 bytes).";
  show("<p>huge</p>");
  await flush();
  expect(frame()).toBeNull();
  expect(testRoot().querySelector('[role="alert"]')!.textContent).toBe("Preview unavailable: The page is too large to preview (70000000 bytes).");
});
