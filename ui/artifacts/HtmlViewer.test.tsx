import { EditorView } from "@codemirror/view";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { fakePreviews, type FakePreviews } from "../foundation/testing/fakePreviews";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { HtmlViewer } from "./HtmlViewer";

let shell: FakeShell;
let previews: FakePreviews;
let refineCalls: Array<Record<string, unknown>>;
let cancelCalls: Array<Record<string, unknown>>;
let answerFor: (params: Record<string, unknown>) => { ok: boolean; value?: unknown; error?: unknown };
const pendingAnswers: Array<() => void> = [];

const INITIAL = "<html><body><section><p>one</p><p>two</p></section></body></html>";

beforeEach(() => {
  refineCalls = [];
  cancelCalls = [];
  previews = fakePreviews();
  answerFor = (params) => ({ ok: true, value: { html: (params.fullHtml as string).replace("two", "TWO") } });
  shell = installFakeShell((posted) => {
    const { channel, message } = posted;
    const preview = previews.reply(posted);
    if (preview) return preview;
    if (channel === "core" && message.method === "models.available")
      return JSON.stringify({ ok: true, value: [{ id: "model-a", name: "Model A" }, { id: "model-b", name: "Model B" }] });
    if (channel === "core" && message.method === "routing.get") return JSON.stringify({ ok: true, value: { resolved: { CODE_GEN: { id: "model-b" } } } });
    if (channel === "core" && message.method === "artifacts.cancelRefine") {
      cancelCalls.push(message.params as Record<string, unknown>);
      return JSON.stringify({ ok: true, value: { cancelled: true } });
    }
    if (channel !== "core" || message.method !== "artifacts.refineHtml")
      return JSON.stringify({ ok: false, error: { code: "not_found", message: String(message.method) } });
    const params = message.params as Record<string, unknown>;
    refineCalls.push(params);
    return new Promise<string>((resolve) => pendingAnswers.push(() => resolve(JSON.stringify(answerFor(params)))));
  });
});

afterEach(() => {
  shell.uninstall();
  pendingAnswers.length = 0;
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => root().querySelector<T>(selector);
const byText = (text: string) => [...root().querySelectorAll("button")].find((entry) => entry.textContent === text)!;
const byTitle = (title: string) => [...root().querySelectorAll("button")].find((entry) => entry.title === title)!;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const frame = () => $<HTMLIFrameElement>('iframe[title="Universal Preview"]')!;
/** The document the live preview shows. */
const shown = () => previews.documentOf(frame());
const nonceOf = () => /\(window, "([0-9a-f]+)"/.exec(shown()!)![1]!;

function fromFrame(data: unknown, source: Window | null = frame().contentWindow) {
  act(() => void window.dispatchEvent(new MessageEvent("message", { data, source })));
}

function select(selector: string, outerHTML: string) {
  fromFrame({ type: "ELEMENT_SELECTED", selector, outerHTML, nonce: nonceOf() });
}

function ask(instruction: string) {
  const field = $<HTMLTextAreaElement>('textarea[placeholder^="Describe change..."]')!;
  act(() => {
    field.value = instruction;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => [...$('[data-testid="html-refine-panel"]')!.querySelectorAll("button")].find((entry) => entry.textContent === "Refine")!.click());
}

async function answerNext() {
  await flush();
  pendingAnswers.shift()!();
  await flush();
}

async function show() {
  const onSave = vi.fn();
  act(() => render(<HtmlViewer initialHtml={INITIAL} onSave={onSave} name="Page" />, root()));
  act(() => byTitle("Refine").click());
  await flush();
  return onSave;
}

test("the refine panel offers the usable models, the code route chosen first, and a job asks the one chosen", async () => {
  await show();
  await flush();
  const list = $<HTMLSelectElement>('[data-testid="html-refine-panel"] select')!;
  expect([...list.options].map((option) => option.textContent)).toEqual(["Model A", "Model B"]);
  expect(list.value).toBe("model-b");
  act(() => {
    list.value = "model-a";
    list.dispatchEvent(new Event("change", { bubbles: true }));
  });
  select("#hero", "<h1 id=\"hero\">x</h1>");
  ask("Bigger");
  await answerNext();
  expect(refineCalls[0]).toMatchObject({ selector: "#hero", modelId: "model-a" });
  expect($('[data-testid="review-model"]')!.textContent).toBe("Model A");
});

test("the preview carries the picking script in its sandbox and the viewer tells it the refine mode", async () => {
  await show();
  const posted = vi.spyOn(frame().contentWindow!, "postMessage");
  expect(frame().getAttribute("sandbox")).not.toContain("allow-same-origin");
  expect(shown()).toMatch(/<script>\(function[\s\S]*<\/script><\/body><\/html>$/);
  fromFrame({ type: "BRIDGE_READY", nonce: nonceOf() });
  fromFrame({ type: "BRIDGE_READY", nonce: "forged" });
  expect(posted.mock.calls).toEqual([[{ type: "SET_REFINE_MODE", enabled: true }, "*"]]);
});

test("a selection counts only from the preview frame with this opening's nonce", async () => {
  await show();
  const other = document.createElement("iframe");
  document.body.append(other);
  fromFrame({ type: "ELEMENT_SELECTED", selector: "#x", outerHTML: "<b>x</b>", nonce: nonceOf() }, other.contentWindow);
  fromFrame({ type: "ELEMENT_SELECTED", selector: "#y", outerHTML: "<b>y</b>", nonce: "0000" });
  fromFrame({ type: "ELEMENT_SELECTED", selector: "#z", outerHTML: "<b>z</b>", nonce: nonceOf() }, window);
  expect($('[data-testid="chosen-selector"]')).toBeNull();
  expect(root().textContent).toContain("Click an element in the preview to refine");
  select("#ok", "<b>ok</b>");
  expect($('[data-testid="chosen-selector"]')!.textContent).toBe("#ok");
  other.remove();
});

test("a refine goes through the core with the current document, and its review applies the rewrite", async () => {
  const onSave = await show();
  await flush();
  const second = "body:nth-of-type(1) > section:nth-of-type(1) > p:nth-of-type(2)";
  select(second, "<p>two</p>");
  ask("Shout it");
  expect($('[data-testid="chosen-selector"]')).toBeNull();
  await answerNext();
  expect(refineCalls).toEqual([{ fullHtml: INITIAL, selector: second, outerHTML: "<p>two</p>", instruction: "Shout it", modelId: "model-b", callId: expect.any(String) }]);
  await flush();
  const dialog = $('[role="dialog"][aria-label="Review refinement"]')!;
  expect(dialog.querySelector('[data-testid="review-selector"]')!.textContent).toBe(second);
  const [before, after] = [...dialog.querySelectorAll("iframe")];
  expect(previews.documentOf(before)).toBe(INITIAL);
  expect(previews.documentOf(after)).toBe(INITIAL.replace("two", "TWO"));
  expect(after!.getAttribute("sandbox")).toBe("allow-scripts");
  act(() => byText("Apply").click());
  expect($('[role="dialog"]')).toBeNull();
  act(() => byTitle("Save changes back to the artifact").click());
  expect(onSave).toHaveBeenCalledWith(INITIAL.replace("two", "TWO"));
  act(() => byTitle("Undo (Ctrl+Z)").click());
  await flush();
  expect(shown()).toContain("<p>two</p>");
});

test("a second job waits while a review is pending, even hidden, and refines the document the first produced", async () => {
  await show();
  select("#a", "<p>one</p>");
  ask("First");
  select("#b", "<p>two</p>");
  ask("Second");
  await answerNext();
  act(() => byTitle("Hide — review later from the refine panel").click());
  await flush();
  expect(refineCalls).toHaveLength(1);
  act(() => byText("Review pending refine").click());
  act(() => byText("Apply").click());
  await answerNext();
  expect(refineCalls.map((call) => [call.instruction, call.fullHtml])).toEqual([
    ["First", INITIAL],
    ["Second", INITIAL.replace("two", "TWO")],
  ]);
});

test("try again queues the same element with the feedback; a failure stays on its chip until retried", async () => {
  await show();
  select("#a", "<p>one</p>");
  ask("Bigger");
  await answerNext();
  act(() => byText("Try again with feedback").click());
  act(() => byText("Retry").click());
  answerFor = () => ({ ok: false, error: { code: "refine_failed", message: "Empty response from AI" } });
  await answerNext();
  expect(refineCalls[1]).toMatchObject({
    selector: "#a",
    outerHTML: "<p>one</p>",
    instruction: "Bigger\n\nFeedback from previous attempt: The previous version missed the intent — try again.",
  });
  const chip = $('[data-status="error"]')!;
  expect(chip.getAttribute("title")).toBe("Empty response from AI");
  answerFor = (params) => ({ ok: true, value: { html: params.fullHtml } });
  act(() => byTitle("Retry").click());
  await answerNext();
  expect(refineCalls).toHaveLength(3);
  expect($('[data-status="error"]')).toBeNull();
  expect($('[role="dialog"]')).not.toBeNull();
});

test("cancelling the running call stops it in the core by its id; the next job then runs alone; closing stops the last", async () => {
  await show();
  select("#a", "<p>one</p>");
  ask("First");
  select("#b", "<p>two</p>");
  ask("Second");
  await flush();
  expect(refineCalls).toHaveLength(1);
  const first = refineCalls[0]!.callId;
  expect(first).toEqual(expect.any(String));
  act(() => byTitle("Cancel running call").click());
  await flush();
  expect(cancelCalls).toEqual([{ callId: first }]);
  expect(refineCalls).toHaveLength(2);
  const second = refineCalls[1]!.callId;
  expect(second).not.toBe(first);
  // A queued job leaves without a call to cancel.
  select("#c", "<p>one</p>");
  ask("Third");
  act(() => byTitle("Remove from queue").click());
  await flush();
  expect(cancelCalls).toHaveLength(1);
  act(() => render(null, root()));
  expect(cancelCalls).toEqual([{ callId: first }, { callId: second }]);
});

test("discard needs a second press", async () => {
  await show();
  select("#a", "<p>one</p>");
  ask("Anything");
  await answerNext();
  act(() => byText("Discard").click());
  expect($('[role="dialog"]')).not.toBeNull();
  act(() => byText("Really discard?").click());
  expect($('[role="dialog"]')).toBeNull();
  expect(shown()).toContain("<p>two</p>");
});

test("Ctrl+Z typed in the code editor stays with the editor; outside it, it undoes the viewer's history", async () => {
  await show();
  select("#a", "<p>one</p>");
  ask("Capitals");
  await answerNext();
  act(() => byText("Apply").click());
  act(() => byText("Code").click());
  const editable = $(".kz-code-textarea")!;
  // The editor's content is an editable element; this test DOM does not derive the flag from the attribute.
  Object.defineProperty(editable, "isContentEditable", { value: editable.getAttribute("contenteditable") === "true" });
  const press = (target: EventTarget) =>
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true })));
  press(editable);
  expect(byTitle("Undo (Ctrl+Z)").disabled).toBe(false);
  expect($(".cm-content")!.textContent).toContain("TWO");
  press(document.body);
  expect(byTitle("Undo (Ctrl+Z)").disabled).toBe(true);
  expect($(".cm-content")!.textContent).not.toContain("TWO");
});

/** The viewer shown with `html` as the stored document, as the artifact viewer renders it after a save. */
function showStored(html: string, onSave = vi.fn()) {
  act(() => render(<HtmlViewer initialHtml={html} onSave={onSave} name="Page" viewMode="code" />, root()));
  return onSave;
}

function typeInCode(text: string) {
  const view = EditorView.findFromDOM($<HTMLElement>(".cm-editor")!)!;
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: "input.type" }));
}

const conflictBanner = () => [...root().querySelectorAll('[role="alert"]')].find((entry) => entry.textContent?.includes("updated outside the editor"));

test.each([
  { name: "typed in the code view", edit: () => typeInCode("<!-- typed -->"), conflict: true },
  { name: "no local edit", edit: () => {}, conflict: false },
])("an outside save over $name", ({ edit, conflict }) => {
  showStored(INITIAL);
  edit();
  const mine = $(".cm-content")!.textContent;
  const outside = INITIAL.replace("one", "ONE (re-run)");
  showStored(outside);
  expect(!!conflictBanner()).toBe(conflict);
  if (!conflict) {
    expect($(".cm-content")!.textContent).toContain("ONE (re-run)");
    return;
  }
  // The typed text stays until the person chooses.
  expect($(".cm-content")!.textContent).toBe(mine);
  act(() => byText("Load new version (discards edits)").click());
  expect(conflictBanner()).toBeUndefined();
  expect($(".cm-content")!.textContent).toContain("ONE (re-run)");
});

test("Save changes keeps the undo history: the saved document coming back changes nothing", async () => {
  const onSave = await show();
  await flush();
  select("#a", "<p>two</p>");
  ask("Shout it");
  await answerNext();
  act(() => byText("Apply").click());
  act(() => byTitle("Save changes back to the artifact").click());
  const saved = INITIAL.replace("two", "TWO");
  expect(onSave).toHaveBeenCalledWith(saved);
  // The artifact viewer hands the stored version back.
  act(() => render(<HtmlViewer initialHtml={saved} onSave={onSave} name="Page" />, root()));
  expect(conflictBanner()).toBeUndefined();
  expect(byTitle("Undo (Ctrl+Z)").disabled).toBe(false);
  act(() => byTitle("Undo (Ctrl+Z)").click());
  await flush();
  expect(shown()).toContain("<p>two</p>");
  // The undone document is unsaved work again: an outside version waits behind the banner.
  act(() => render(<HtmlViewer initialHtml={saved.replace("one", "uno")} onSave={onSave} name="Page" />, root()));
  expect(conflictBanner()).toBeTruthy();
});

test("the fullscreen button fills the window; Escape leaves refine mode first, then fullscreen", () => {
  act(() => render(<HtmlViewer initialHtml={INITIAL} name="Page" />, root()));
  act(() => byTitle("Fullscreen").click());
  expect($("[data-fullscreen]")).not.toBeNull();
  act(() => byTitle("Refine").click());
  const escape = () => act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  escape();
  expect($('[data-testid="html-refine-panel"]')).toBeNull();
  expect($("[data-fullscreen]")).not.toBeNull();
  escape();
  expect($("[data-fullscreen]")).toBeNull();
  expect(byTitle("Fullscreen")).toBeDefined();
});

test("the live preview shows the editor's unsaved text as a document of its own, and closing the viewer closes it", async () => {
  act(() => render(<HtmlViewer initialHtml={INITIAL} name="Page" />, root()));
  await flush();
  const first = frame().getAttribute("src")!;
  expect(first).toMatch(/^zornes:\/\/preview\//);
  act(() => byText("Code").click());
  const editor = EditorView.findFromDOM($<HTMLElement>(".kz-code-pre")!)!;
  await act(() => editor.dispatch({ changes: { from: editor.state.doc.toString().indexOf("two"), to: editor.state.doc.toString().indexOf("two") + 3, insert: "edited" }, userEvent: "input.type" }));
  act(() => byText("Live").click());
  await flush();
  expect(shown()).toContain("<p>edited</p>");
  expect(shown()).toContain("__KZ_BRIDGE_INSTALLED__");
  expect(previews.closed).toEqual([first]);
  const second = frame().getAttribute("src")!;
  act(() => render(null, root()));
  await flush();
  expect(previews.closed).toEqual([first, second]);
});
