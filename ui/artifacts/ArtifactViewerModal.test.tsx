import { language as languageFacet } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { fakePreviews, type FakePreviews } from "../foundation/testing/fakePreviews";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import type { ArtifactRecord } from "../app/types";
import { ArtifactViewerModal, type ArtifactViewerProps } from "./ArtifactViewerModal";
import { ArtifactViewerHost } from "./ArtifactViewerHost";
import { createScreen } from "../app/screen";
import { openInspectedArtifact } from "../runview/openInspectedArtifact";
import { NOT_STORED_YET } from "./artifactActions";

let shell: FakeShell;
let previews: FakePreviews;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function artifact(extra: Partial<ArtifactRecord> = {}): ArtifactRecord {
  return { id: "abcdef12", name: "Landing", type: "md", content: "# Hello", createdAt: 1, updatedAt: 1, version: 3, prompt: "p", score: 0, metadata: { runId: "r" }, ...extra };
}

function show(props: Partial<ArtifactViewerProps> & { artifact: ArtifactRecord }) {
  const all: ArtifactViewerProps = { onClose: vi.fn(), onUpdate: vi.fn(), ...props };
  act(() => render(<ArtifactViewerModal {...all} />, root()));
  return all;
}

const $ = <T extends Element = HTMLElement>(selector: string) => root().querySelector<T>(selector);
const button = (title: string) => [...root().querySelectorAll("button")].find((entry) => entry.title === title)!;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  answers = {};
  previews = fakePreviews();
  shell = installFakeShell((posted) => {
    const preview = previews.reply(posted);
    if (preview) return preview;
    const { channel, message } = posted;
    const name = (channel === "core" ? message.method : message.cmd) as string;
    const answer = answers[name];
    if (!answer) return JSON.stringify({ ok: false, error: channel === "core" ? { code: "not_found", message: name } : name + " not found" });
    return JSON.stringify({ ok: true, value: answer((message.params ?? message.args) as Record<string, unknown>) ?? null });
  });
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

test("a Markdown artifact shaped as a closed div is shown live in a frame that cannot reach the page", async () => {
  show({ artifact: artifact({ content: "<div><p>Hi</p><script>parent.x=1</script></div>" }) });
  await flush();
  const frame = $<HTMLIFrameElement>('iframe[title="Universal Preview"]')!;
  expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-popups allow-modals");
  expect(frame.getAttribute("sandbox")).not.toContain("allow-same-origin");
  expect(previews.documentOf(frame)).toContain("<script>parent.x=1</script>");
  expect(previews.documentOf(frame)).toContain("<title>Artifact preview</title>");
  expect(button("Download HTML + bundled includes (.zip)")).toBeTruthy();
  expect($("#abcdef12")).toBeNull();
  expect(root().textContent).toContain("#abcd");
});

test("Markdown never injects markup: raw tags show as text", () => {
  show({ artifact: artifact({ content: 'Hi <img src=x onerror="window.hit=1"> and <script>window.hit=2</script>\n\n[x](javascript:alert(1))' }) });
  const preview = $('[data-testid="markdown-preview"]')!;
  expect(preview.querySelector("img, script")).toBeNull();
  expect(preview.querySelector('a[href^="javascript"]')).toBeNull();
  expect(preview.textContent).toContain("<img src=x");
  expect(button("Download artifact")).toBeTruthy();
});

test("arrow keys step through the grid except while typing, and stop at the ends", async () => {
  const onNavigate = vi.fn();
  show({ artifact: artifact(), position: { index: 0, total: 3 }, onNavigate, onRefine: async () => true });
  expect($('[data-testid="viewer-position"]')!.textContent).toBe("1/3");
  expect(button("Previous artifact (←)").disabled).toBe(true);
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" })));
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })));
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", ctrlKey: true })));
  expect(onNavigate.mock.calls).toEqual([[1]]);
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Code")!.click());
  const field = $<HTMLTextAreaElement>('textarea[placeholder^="Describe what to change"]')!;
  act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
  expect(onNavigate.mock.calls).toEqual([[1]]);
});

test("editing the source updates the artifact at once; Save makes a new version", async () => {
  const props = show({ artifact: artifact() });
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Code")!.click());
  const editor = EditorView.findFromDOM($<HTMLElement>(".kz-code-pre")!)!;
  expect($(".kz-code-pre .kz-code-textarea")).toBeTruthy();
  expect(button("Save (Ctrl/Cmd+S)").disabled).toBe(true);
  await act(() => editor.dispatch({ changes: { from: editor.state.doc.length, insert: " there" }, userEvent: "input.type" }));
  const onUpdate = props.onUpdate as ReturnType<typeof vi.fn>;
  expect(onUpdate.mock.calls[0]![0]).toMatchObject({ content: "# Hello there", version: 3 });
  expect(root().textContent).toContain("unsaved");
  await act(() => button("Save (Ctrl/Cmd+S)").click());
  expect(onUpdate.mock.calls.at(-1)![0]).toMatchObject({ content: "# Hello there", version: 4 });
  expect(button("Save (Ctrl/Cmd+S)").disabled).toBe(true);
});

test.each([
  ["<!DOCTYPE html>\n<p>x</p>", "html"],
  ["{ }", "json"],
  ["def f():\n  pass", "markdown"],
])("a code artifact holding %j opens in the editor with the %s grammar", async (content, grammar) => {
  show({ artifact: artifact({ type: "code", content }) });
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Code")!.click());
  const editor = EditorView.findFromDOM($<HTMLElement>(".kz-code-pre")!)!;
  expect(editor.state.facet(languageFacet)?.name).toBe(grammar);
  expect(editor.state.doc.toString()).toContain(content.split("\n").at(-1)!);
});

test("a refine failure shows its message; success empties the field", async () => {
  let fail = true;
  const onRefine = vi.fn(async () => {
    if (fail) throw new Error("Refine returned an empty document.");
    return true;
  });
  show({ artifact: artifact(), onRefine });
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Code")!.click());
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Bolder font")!.click());
  const field = $<HTMLTextAreaElement>('textarea[placeholder^="Describe what to change"]')!;
  expect(field.value).toBe("Bolder font");
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Re-run")!.click());
  await flush();
  expect($('[role="status"]')!.textContent).toBe("Refine returned an empty document.");
  fail = false;
  await act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));
  await flush();
  expect(onRefine).toHaveBeenLastCalledWith("Bolder font");
  expect(field.value).toBe("");
  expect($('[role="status"]')!.textContent).toBe("Refine applied.");
});

test("a chunked artifact shows its run's economy strip under the header", async () => {
  answers["storage.getMarkovianRun"] = (args) =>
    args.id === "mk-1"
      ? { id: "mk-1", timestamp: 1, prompt: "p", mode: "ARCHITECT", chunks: [{ id: 1, tokens: 700, carryover: "", content: "x" }], totalTokensUsed: 700, totalTokensSaved: 0, efficiencyPercent: 0, durationMs: 5, completed: true }
      : null;
  show({ artifact: artifact({ metadata: { runId: "r", markovianRunId: "mk-1" } }) });
  await flush();
  const strip = $('[data-testid="markovian-strip"]')!;
  expect(strip.textContent).toContain("1 step");
  expect(strip.textContent).toContain("single pass · no delta");
  expect(strip.previousElementSibling!.tagName).toBe("HEADER");
});

test("Re-run on a live artifact the run has not stored yet says why; once stored elsewhere it is refined", async () => {
  const screen = createScreen();
  const live = { id: "art-task-variant-001-1", task_id: "task-variant-001", kind: "md", content: "# Draft", timestamp: 5 };
  openInspectedArtifact(screen, { "task-variant-001": live } as never, live.id);
  act(() => render(<ArtifactViewerHost screen={screen} />, root()));
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Code")!.click());
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Bolder font")!.click());
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Re-run")!.click());
  await flush();
  expect($('[role="status"]')!.textContent).toBe(NOT_STORED_YET);
  expect(screen.banner.value).toBeNull();

  answers["artifacts.refine"] = (args) => ({ ...artifact({ id: String(args.artifactId), content: "# Bolder", version: 2 }) });
  await act(() => [...root().querySelectorAll("button")].find((b) => b.textContent === "Re-run")!.click());
  await flush();
  expect($('[role="status"]')!.textContent).toBe("Refine applied.");
  expect(screen.unstoredArtifact.value?.content).toBe("# Bolder");
});

test.each([
  ["a bundle with a skipped include", { format: "html-zip", downloaded: 2, skipped: ["https://x/a.css"] }, "/tmp/out.zip", "Saved .zip with 2 include(s) · 1 include(s) skipped (CORS)"],
  ["a text file", { format: "json", downloaded: 0, skipped: [] }, "/tmp/out.json", "Saved as .json"],
  ["a cancelled dialog", { format: "txt", downloaded: 0, skipped: [] }, null, null],
])("download of %s", async (_name, built, path, line) => {
  const builds: Record<string, unknown>[] = [];
  const extension = built.format === "html-zip" ? "zip" : built.format;
  answers["artifacts.downloadName"] = () => ({ fileName: "Landing." + extension, format: built.format });
  answers["artifacts.bundle"] = (args) => {
    builds.push(args);
    return { ...built, fileName: "Landing." + extension, written: true };
  };
  answers["dialog|save"] = () => path;
  show({ artifact: artifact() });
  await act(() => button("Download artifact").click());
  await flush();
  await flush();
  expect($('[data-testid="download-status"]')?.textContent ?? null).toBe(line);
  // The core writes the chosen file itself; a cancelled dialog fetches and writes nothing.
  expect(builds.map((args) => args.path)).toEqual(path ? [path] : []);
});

test("a failing build or a refused write reports the download as failed", async () => {
  show({ artifact: artifact() });
  await act(() => button("Download artifact").click());
  await flush();
  expect($('[data-testid="download-status"]')!.textContent).toBe("Download failed: artifacts.downloadName");
  answers["artifacts.downloadName"] = () => ({ fileName: "Landing.md", format: "md" });
  answers["dialog|save"] = () => "/etc/out.md";
  await act(() => button("Download artifact").click());
  await flush();
  await flush();
  expect($('[data-testid="download-status"]')!.textContent).toBe("Download failed: artifacts.bundle");
});
