import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fakePreviews, type FakePreviews } from "../foundation/testing/fakePreviews";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { useTestRoot } from "../foundation/testing/testRoot";
import { ArtifactGrid } from "../app/ArtifactGrid";
import { createScreen } from "../app/screen";
import type { ArtifactRecord } from "../app/types";
import { CompareControls, CompareHost } from "./CompareControls";
import { CompareModal, type CompareModalProps } from "./CompareModal";
import { comparedArtifacts, toggleCompared } from "./compareSelection";
import { wordDiff } from "./wordDiff";

function artifact(id: string, extra: Partial<ArtifactRecord> = {}): ArtifactRecord {
  return { id, name: "Art " + id, type: "md", content: "text of " + id, createdAt: 1, updatedAt: 1, version: 2, prompt: "p", score: 0, metadata: { runId: "r" }, ...extra };
}

const PAGE = "<!DOCTYPE html><html><body><script>parent.hit=1</script></body></html>";
const [A, B, C, D] = ["a", "b", "c", "d"].map((id) => artifact(id));
const HTML = artifact("h", { type: "html", content: PAGE });
// The shell goes after the frames have closed their documents.
let shell: FakeShell;
let previews: FakePreviews;
beforeEach(() => {
  previews = fakePreviews();
  shell = installFakeShell((posted) => previews.reply(posted) ?? JSON.stringify({ ok: true, value: null }));
});
afterEach(() => shell.uninstall());
const testRoot = useTestRoot();
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

const buttons = () => [...testRoot().querySelectorAll("button")];
const byTitle = (title: string) => buttons().find((entry) => entry.title === title);
const byText = (text: string) => buttons().find((entry) => entry.textContent === text);

function show(props: Partial<CompareModalProps>) {
  const all: CompareModalProps = { selection: [], artifacts: [A!, B!, C!, D!, HTML], onOpen: vi.fn(), onClose: vi.fn(), ...props };
  act(() => render(<CompareModal {...all} />, testRoot()));
  return all;
}

test.each([
  ["adds an id", [], "a", ["a"]],
  ["removes a chosen id", ["a", "b"], "a", ["b"]],
  ["keeps a full selection of four", ["a", "b", "c", "d"], "e", ["a", "b", "c", "d"]],
])("toggling the compare selection %s", (_name, before, id, after) => {
  expect(toggleCompared(before, id)).toEqual(after);
});

test("the compared artifacts keep selection order and drop ids of other runs", () => {
  expect(comparedArtifacts(["c", "gone", "a"], [A!, B!, C!]).map((entry) => entry.id)).toEqual(["c", "a"]);
});

test("the word diff marks added and removed words and keeps the rest", () => {
  expect(wordDiff("the quick fox", "the slow fox")).toEqual([
    { kind: "same", text: "the " },
    { kind: "removed", text: "quick" },
    { kind: "added", text: "slow" },
    { kind: "same", text: " fox" },
  ]);
});

test.each([
  ["one artifact", ["a"], 0, null],
  ["one of this run and one of another", ["a", "zz"], 0, null],
  ["two", ["a", "b"], 2, "grid-cols-2"],
  ["three", ["a", "b", "c"], 3, "grid-cols-3"],
  ["four", ["d", "c", "b", "a"], 4, "grid-rows-2"],
])("with %s selected", (_name, selection, columns, layout) => {
  show({ selection });
  expect(testRoot().querySelectorAll('[data-testid="compare-column"]').length).toBe(columns);
  if (!layout) return expect(testRoot().querySelector('[role="dialog"]')).toBeNull();
  expect(testRoot().textContent).toContain(`Compare artifacts (${columns})`);
  expect(testRoot().querySelector('[data-testid="compare-column"]')!.parentElement!.className).toContain(layout);
});

test.each([
  ["two text artifacts", ["a", "b"], true],
  ["an HTML and a Markdown artifact", ["h", "a"], false],
  ["three text artifacts", ["a", "b", "c"], false],
])("the Diff toggle with %s: %s", (_name, selection, offered) => {
  show({ selection });
  expect(!!byTitle("Toggle a unified word-diff of the two artifacts")).toBe(offered);
});

test("the diff view names both artifacts and strikes removed words, highlighting added ones", () => {
  show({ selection: ["a", "b"] });
  act(() => byTitle("Toggle a unified word-diff of the two artifacts")!.click());
  const view = testRoot().querySelector('[data-testid="compare-diff"]')!;
  expect(view.textContent).toContain('removed from "Art a"');
  expect(view.textContent).toContain('added in "Art b"');
  expect([...view.querySelectorAll("pre del")].map((entry) => entry.textContent)).toEqual(["a"]);
  expect([...view.querySelectorAll("pre ins")].map((entry) => entry.textContent)).toEqual(["b"]);
  expect(view.querySelectorAll("pre").length).toBe(1);
});

test("each column shows its name, type and version; HTML runs in a scripts-only frame of its own", async () => {
  show({ selection: ["h", "a"] });
  await flush();
  const [html, text] = [...testRoot().querySelectorAll('[data-testid="compare-column"]')];
  expect(html!.textContent).toContain("Art h");
  expect(html!.textContent).toContain("html · v2");
  const frame = html!.querySelector("iframe")!;
  expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
  expect(frame.getAttribute("src")).toMatch(/^zornes:\/\/preview\//);
  expect(previews.documentOf(frame)).toBe(PAGE);
  expect(text!.querySelector("pre")!.textContent).toBe("text of a");
  expect(text!.querySelector("iframe")).toBeNull();
});

test("Open, the close button, Escape and a press outside each reach their callback", () => {
  const props = show({ selection: ["a", "b"] });
  act(() => testRoot().querySelectorAll<HTMLButtonElement>('[data-testid="compare-column"] button')[1]!.click());
  expect(props.onOpen).toHaveBeenCalledWith(B);
  act(() => byTitle("Close (Esc)")!.click());
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  act(() => (testRoot().querySelector('[role="dialog"]') as HTMLElement).click());
  expect(props.onClose).toHaveBeenCalledTimes(2);
  act(() => (testRoot().querySelector('[role="dialog"]')!.parentElement as HTMLElement).click());
  expect(props.onClose).toHaveBeenCalledTimes(3);
});

test("in compare mode tiles are chosen, the Compare button opens the view, and Open leaves compare mode for the viewer", () => {
  const screen = createScreen("light");
  screen.artifacts.value = [A!, B!, C!];
  const tile = (id: string) => testRoot().querySelector<HTMLElement>(`[data-artifact-id="${id}"]`)!;
  const draw = () =>
    act(() =>
      render(
        <div>
          <CompareControls screen={screen} />
          <ArtifactGrid screen={screen} />
          <CompareHost screen={screen} />
        </div>,
        testRoot(),
      ),
    );
  draw();
  expect(byText("Compare (0/4)")).toBeUndefined();
  act(() => byText("compare")!.click());
  draw();
  act(() => tile("c").click());
  draw();
  expect(byText("Compare (1/4)")!.disabled).toBe(true);
  act(() => tile("a").click());
  draw();
  expect(screen.selectedArtifactId.value).toBeNull();
  expect(tile("a").querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked).toBe(true);
  expect(tile("b").querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked).toBe(false);
  act(() => byText("Compare (2/4)")!.click());
  draw();
  expect([...testRoot().querySelectorAll('[data-testid="compare-column"]')].map((column) => column.textContent)).toEqual([
    expect.stringContaining("Art c"),
    expect.stringContaining("Art a"),
  ]);
  act(() => testRoot().querySelector<HTMLButtonElement>('[data-testid="compare-column"] button')!.click());
  draw();
  expect(screen.selectedArtifactId.value).toBe("c");
  expect([screen.compareOpen.value, screen.compareMode.value, screen.compareSelection.value]).toEqual([false, false, []]);
  expect(testRoot().querySelector('[role="dialog"]')).toBeNull();
});

test("leaving compare mode clears the selection", () => {
  const screen = createScreen("light");
  screen.compareMode.value = true;
  screen.compareSelection.value = ["a", "b"];
  act(() => render(<CompareControls screen={screen} />, testRoot()));
  act(() => byText("compare")!.click());
  expect([screen.compareMode.value, screen.compareSelection.value]).toEqual([false, []]);
});
