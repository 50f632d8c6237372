import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { scanMarkdownBlocks } from "./markdownBlocks";
import { MarkdownRefineView } from "./MarkdownRefineView";

let shell: FakeShell;
let calls: Array<Record<string, unknown>>;
let routing: unknown;
let answer: (params: Record<string, unknown>) => { ok: boolean; value?: unknown; error?: unknown };

const SOURCE = "# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\n- a\n- b\n";

beforeEach(() => {
  calls = [];
  routing = { resolved: { CODE_GEN: { id: "m1", name: "Routed Coder" } } };
  answer = (params) => ({ ok: true, value: { refinedMarkdown: (params.fullMarkdown as string).replace("Second paragraph.", "Second, sharper."), truncated: false } });
  shell = installFakeShell(({ message }) => {
    const params = message.params as Record<string, unknown>;
    if (message.method === "routing.get") return JSON.stringify({ ok: true, value: routing });
    if (message.method !== "artifacts.refineMarkdown") return JSON.stringify({ ok: false, error: { code: "not_found", message: "x" } });
    calls.push(params);
    return JSON.stringify(answer(params));
  });
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => root().querySelector<T>(selector);
const byText = (text: string) => [...root().querySelectorAll("button")].find((entry) => entry.textContent?.trim() === text)!;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

function show(source = SOURCE) {
  const onApplyPreview = vi.fn();
  const onApplyAndSave = vi.fn();
  act(() => render(<MarkdownRefineView source={source} onApplyPreview={onApplyPreview} onApplyAndSave={onApplyAndSave} />, root()));
  return { onApplyPreview, onApplyAndSave };
}

function chooseAndAsk(text: string, instruction: string) {
  const block = [...root().querySelectorAll("[data-md-block-id]")].find((element) => element.textContent === text)!;
  act(() => void block.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })));
  act(() => byText("Comment").click());
  const field = $<HTMLTextAreaElement>('[role="dialog"] textarea')!;
  act(() => {
    field.value = instruction;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => byText("Apply").click());
}

test("rendered blocks carry the ids of the scanned blocks, kind by kind", () => {
  show();
  const blocks = scanMarkdownBlocks(SOURCE);
  const ids = [...root().querySelectorAll("[data-md-block-id]")].map((element) => [element.tagName, element.getAttribute("data-md-block-id")]);
  expect(ids).toEqual([
    ["H1", blocks[0]!.blockId],
    ["P", blocks[1]!.blockId],
    ["P", blocks[2]!.blockId],
    ["UL", blocks[3]!.blockId],
  ]);
});

test("a chosen block is refined through the core and its diff applied to the draft", async () => {
  const { onApplyPreview } = show();
  act(() => byText("Refine").click());
  expect($('[data-testid="refine-bar"]')!.textContent).toContain("Click a block, drag-select text, or Shift-click to add.");
  chooseAndAsk("Second paragraph.", "Sharpen");
  await flush();
  const second = scanMarkdownBlocks(SOURCE)[2]!;
  expect(calls).toHaveLength(1);
  expect(calls[0]).toMatchObject({ fullMarkdown: SOURCE, mode: "comment", instruction: "Sharpen", selection: { mode: "block", blockIds: [second.blockId], scope: "selection_only" } });
  expect($('[data-testid="diff-counts"]')!.textContent).toBe("+1 added · −1 removed");
  expect($('[data-testid="diff-hunks"]')!.textContent).toContain("− Second paragraph.");
  expect($('[data-testid="diff-hunks"]')!.textContent).toContain("+ Second, sharper.");
  act(() => byText("Apply preview").click());
  expect(onApplyPreview).toHaveBeenCalledWith(SOURCE.replace("Second paragraph.", "Second, sharper."));
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Second, sharper.");
});

test("a job whose block was rewritten by an earlier applied one fails with the no-longer-maps text", async () => {
  show();
  act(() => byText("Refine").click());
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const rewrite = answer;
  shell.uninstall();
  shell = installFakeShell(async ({ message }) => {
    const params = message.params as Record<string, unknown>;
    calls.push(params);
    if (calls.length === 2) await gate;
    return JSON.stringify(rewrite(params));
  });
  chooseAndAsk("Second paragraph.", "Sharpen");
  await flush();
  const backdrop = $('[aria-label="Refine preview"]')!;
  act(() => void backdrop.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  expect($('[aria-label="Refine preview"]')).toBeNull();
  chooseAndAsk("Title", "Rename");
  chooseAndAsk("Second paragraph.", "Again");
  await flush();
  act(() => byText("view").click());
  act(() => byText("Apply preview").click());
  release();
  await flush();
  await flush();
  expect(calls.map((call) => call.instruction)).toEqual(["Sharpen", "Rename"]);
  expect($('[data-status="error"]')!.textContent).toContain("Selection no longer maps to the current draft — dismiss or re-select.");
});

test("discarding a result takes two presses and leaves the document", async () => {
  show();
  act(() => byText("Refine").click());
  chooseAndAsk("First paragraph.", "Anything");
  await flush();
  act(() => byText("Discard").click());
  expect($('[aria-label="Refine preview"]')).not.toBeNull();
  act(() => byText("Really discard this result?").click());
  expect($('[aria-label="Refine preview"]')).toBeNull();
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Second paragraph.");
});

test("drag-selecting across blocks chooses them with one text range; Escape drops the choice, then leaves refine", async () => {
  show();
  act(() => byText("Refine").click());
  const [first, second] = [...root().querySelectorAll("p")];
  const range = document.createRange();
  range.setStart(first!.firstChild!, 3);
  range.setEnd(second!.firstChild!, 4);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  act(() => void $('[data-testid="markdown-preview"]')!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true })));
  expect($('[data-testid="refine-bar"]')!.textContent).toContain("2 blocks · 1 text range");
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect($('[data-testid="refine-bar"]')!.textContent).toContain("Click a block");
  act(() => void $('[data-testid="markdown-preview"]')!.dispatchEvent(new MouseEvent("mouseup", { bubbles: true })));
  act(() => byText("Comment").click());
  const field = $<HTMLTextAreaElement>('[role="dialog"] textarea')!;
  act(() => {
    field.value = "Merge them";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => byText("Apply").click());
  await flush();
  const [, para1, para2] = scanMarkdownBlocks(SOURCE);
  expect(calls[0]!.selection).toMatchObject({
    mode: "mixed",
    blockIds: [para1!.blockId, para2!.blockId],
    sourceRanges: [{ startOffset: para1!.startOffset, endOffset: para2!.endOffset, excerpt: SOURCE.slice(para1!.startOffset, para2!.endOffset) }],
  });
  act(() => byText("Apply preview").click());
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Second, sharper.");
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true })));
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Second paragraph.");
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect($('[data-testid="refine-bar"]')).toBeNull();
});

test("the request dialog names the chosen blocks and adds quick instructions; the draft can be discarded with two presses", async () => {
  show("## Part\n\n```ts\nlet a;\n```\n\nText.\n");
  act(() => byText("Refine").click());
  const blocks = [...root().querySelectorAll("[data-md-block-id]")];
  act(() => void blocks[0]!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  act(() => void blocks[1]!.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
  act(() => byText("Comment").click());
  expect([...$('[data-testid="selection-chips"]')!.querySelectorAll("span.rounded")].map((chip) => chip.textContent)).toEqual(["# h2", "</> ts"]);
  act(() => byText("Tighten prose").click());
  act(() => byText("Add a callout").click());
  expect($<HTMLTextAreaElement>('[role="dialog"] textarea')!.value).toBe("Tighten prose. Add a callout");
  answer = () => ({ ok: true, value: { refinedMarkdown: "## Part\n\nShort.\n", truncated: false } });
  act(() => byText("Apply").click());
  await flush();
  expect(root().textContent).toContain("Output looks truncated — model may have stopped early.");
  act(() => byText("Apply preview").click());
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Short.");
  act(() => byText("Discard refine").click());
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Short.");
  act(() => byText("Really discard?").click());
  expect($('[data-testid="markdown-preview"]')!.textContent).toContain("Text.");
});

test("in refine mode the block under the mouse is outlined, one at a time, and the mark goes with refine mode", () => {
  show();
  const block = (text: string) => [...root().querySelectorAll("[data-md-block-id]")].find((element) => element.textContent === text)!;
  const hover = (text: string) => act(() => void block(text).dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
  const hoveredTexts = () => [...root().querySelectorAll(".kz-hovered")].map((element) => element.textContent);
  hover("First paragraph.");
  expect(hoveredTexts()).toEqual([]);
  act(() => byText("Refine").click());
  hover("First paragraph.");
  hover("Second paragraph.");
  expect(hoveredTexts()).toEqual(["Second paragraph."]);
  act(() => byText("Exit refine").click());
  expect(hoveredTexts()).toEqual([]);
});

function openComment(text: string) {
  const block = [...root().querySelectorAll("[data-md-block-id]")].find((element) => element.textContent === text)!;
  act(() => void block.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })));
  act(() => byText("Comment").click());
}
const requestDialog = () => $('[role="dialog"][aria-label="Markdown refine"]');
const escape = (target: EventTarget) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));

test("the request dialog names the routed model, and Escape or a press on its blank backdrop closes it", async () => {
  show();
  await flush();
  act(() => byText("Refine").click());
  openComment("First paragraph.");
  expect($('[data-testid="refine-model"]')!.textContent).toBe("Model: Routed Coder");
  // Escape while typing in the instruction closes it too.
  escape($('[role="dialog"] textarea')!);
  expect(requestDialog()).toBeNull();
  expect($('[data-testid="refine-bar"]')).not.toBeNull();

  act(() => byText("Comment").click());
  act(() => void requestDialog()!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect(requestDialog()).toBeNull();
  // With an instruction typed, the backdrop keeps it.
  act(() => byText("Comment").click());
  const field = $<HTMLTextAreaElement>('[role="dialog"] textarea')!;
  act(() => {
    field.value = "Shorter";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => void requestDialog()!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect(requestDialog()).not.toBeNull();
});

test("without a routed model the dialog says the fallback; the review carries the label and Escape closes it", async () => {
  routing = { resolved: {} };
  show();
  await flush();
  act(() => byText("Refine").click());
  chooseAndAsk("Second paragraph.", "Sharpen");
  await flush();
  expect($('[data-testid="diff-model"]')!.textContent).toBe("Gemini 3 Flash");
  escape(document.body);
  expect($('[role="dialog"][aria-label="Refine preview"]')).toBeNull();
  expect(byText("view")).toBeDefined();
});

test("removing a job while its call runs leaves no review behind", async () => {
  show();
  await flush();
  act(() => byText("Refine").click());
  const answerLater = answer;
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  shell.uninstall();
  shell = installFakeShell(async ({ message }) => {
    if (message.method === "routing.get") return JSON.stringify({ ok: true, value: routing });
    await gate;
    return JSON.stringify(answerLater(message.params as Record<string, unknown>));
  });
  chooseAndAsk("Second paragraph.", "Sharpen");
  await flush();
  expect($('[data-status="running"]')).not.toBeNull();
  act(() => ([...root().querySelectorAll("button")].find((entry) => entry.title === "Remove job") as HTMLButtonElement).click());
  release();
  await flush();
  await flush();
  expect($('[role="dialog"]')).toBeNull();
  // Refine mode's Escape still works: nothing is left waiting for a review.
  escape(document.body);
  expect($('[data-testid="refine-bar"]')).toBeNull();
});

test("each job chip marks its state, and Clear queue keeps only the running job", async () => {
  show();
  await flush();
  act(() => byText("Refine").click());
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  let count = 0;
  shell.uninstall();
  shell = installFakeShell(async ({ message }) => {
    if (message.method === "routing.get") return JSON.stringify({ ok: true, value: routing });
    count += 1;
    if (count === 2) return JSON.stringify({ ok: false, error: { code: "failed", message: "The model refused" } });
    if (count === 3) await gate;
    return JSON.stringify(answer(message.params as Record<string, unknown>));
  });
  chooseAndAsk("Second paragraph.", "Sharpen");
  await flush();
  escape(document.body);
  chooseAndAsk("First paragraph.", "Shorter");
  await flush();
  chooseAndAsk("Title", "Rename");
  await flush();
  chooseAndAsk("Second paragraph.", "Again");
  const chips = () => [...root().querySelectorAll<HTMLElement>("[data-status]")];
  const marks = chips().map((chip) => chip.querySelector('[data-testid="job-status"]')!);
  expect(chips().map((chip) => chip.dataset.status)).toEqual(["done", "error", "running", "pending"]);
  expect(marks.map((mark) => mark.getAttribute("aria-label"))).toEqual(["Done", "Failed", "Running", "Queued"]);
  expect(new Set(marks.map((mark) => mark.textContent)).size).toBe(4);
  expect(chips()[1]!.textContent).toContain("The model refused");
  act(() => byText("Clear queue").click());
  expect(chips().map((chip) => chip.dataset.status)).toEqual(["running"]);
  release();
  await flush();
});

test("the request dialog titles its selection, scope and instruction; the review colours added and removed lines", async () => {
  show();
  await flush();
  act(() => byText("Refine").click());
  openComment("Second paragraph.");
  const dialog = requestDialog()!;
  expect([...dialog.querySelectorAll("h3")].map((title) => title.textContent)).toEqual(["Selection", "Scope"]);
  expect([...dialog.querySelector("textarea")!.labels!].map((label) => label.textContent)).toEqual(["Instruction"]);
  expect(dialog.querySelector('[role="radiogroup"]')!.getAttribute("aria-label")).toBe("Scope");
  const field = $<HTMLTextAreaElement>('[role="dialog"] textarea')!;
  act(() => {
    field.value = "Sharpen";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => byText("Apply").click());
  await flush();
  const lines = [...root().querySelectorAll<HTMLElement>('[data-testid="diff-hunks"] [data-sign]')];
  const line = (sign: string) => lines.find((entry) => entry.dataset.sign === sign)!;
  expect(line("−").textContent).toBe("− Second paragraph.");
  expect(line("+").textContent).toBe("+ Second, sharper.");
  expect(line("+").className).toMatch(/\bbg-emerald-/);
  expect(line("−").className).toMatch(/\bbg-red-/);
  expect(line(" ").className).not.toMatch(/\bbg-/);
});
