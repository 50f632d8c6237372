import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import type { ArtifactRecord } from "../app/types";
import { fakePreviews, type FakePreviews } from "../foundation/testing/fakePreviews";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { Tile } from "./ArtifactTile";

let shell: FakeShell;
let previews: FakePreviews;

beforeEach(() => {
  previews = fakePreviews();
  shell = installFakeShell((posted) => previews.reply(posted) ?? JSON.stringify({ ok: true, value: null }));
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

const artifact = (metadata: Record<string, unknown>): ArtifactRecord => ({
  id: "art-1",
  name: "Variant 1",
  type: "md",
  content: "Fresh bread daily",
  createdAt: 1,
  updatedAt: 1,
  version: 1,
  prompt: "",
  score: 0.8881417705425663,
  metadata: { runId: "r1", fitness: { status: "pass", evaluator: "documentFitness" }, ...metadata },
});

const part = (id: string) => root().querySelector(`[data-testid="${id}"]`) as HTMLElement;

test("the marks, the score and the name sit above a chunked run's strip, and on the bottom line without one", () => {
  const cases = [
    { metadata: { markovianRunId: "m-1" }, row: "bottom-6", name: "bottom-11" },
    { metadata: {}, row: "bottom-1", name: "bottom-5" },
  ];
  for (const c of cases) {
    act(() => render(null, root()));
    act(() => render(<Tile artifact={artifact(c.metadata)} />, root()));
    expect(part("tile-marks").textContent).toBe("✓");
    for (const id of ["tile-marks", "tile-score"]) {
      expect(part(id).classList.contains(c.row)).toBe(true);
      expect(part(id).classList.contains(c.row === "bottom-1" ? "bottom-6" : "bottom-1")).toBe(false);
    }
    expect(part("tile-name").classList.contains(c.name)).toBe(true);
    // The score as stored, cut to the tile's width, whole in its hover text.
    expect(part("tile-score").textContent).toBe("0.8881417705425663");
    expect(part("tile-score").title).toBe("0.8881417705425663");
    expect(part("tile-score").classList.contains("truncate")).toBe(true);
  }
});

test("an HTML tile's miniature loads its page from an address of its own, with its stylesheet and without its script", async () => {
  const page = '<!doctype html><html><head><link rel="stylesheet" href="https://cdn.example/site.css"></head><body onload="go()"><h1>Hi</h1><script>go()</script></body></html>';
  act(() => render(<Tile artifact={{ ...artifact({}), type: "html", content: page }} />, root()));
  await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
  const frame = part("html-thumbnail").querySelector("iframe")!;
  expect(frame.getAttribute("sandbox")).toBe("");
  expect(frame.getAttribute("src")).toMatch(/^zornes:\/\/preview\//);
  const shown = previews.documentOf(frame)!;
  expect(shown).toContain('<link rel="stylesheet" href="https://cdn.example/site.css">');
  expect(shown).toContain("<h1>Hi</h1>");
  expect(shown).not.toContain("<script");
  expect(shown).not.toContain("onload");
});
