import { expect, test } from "vitest";
import { scanMarkdownBlocks } from "./markdownBlocks";
import { buildSelection, lineDiff, NO_LONGER_MAPS, remapSelection, TRUNCATION_NOTE, truncationNote } from "./markdownRefine";

const DOC = "# Title\n\nFirst paragraph.\n\nSecond paragraph.\n";

test("a selection keeps document order and re-maps onto a later draft, or fails when nothing maps", () => {
  const blocks = scanMarkdownBlocks(DOC);
  const [title, first, second] = blocks;
  const selection = buildSelection(blocks, new Set([second!.blockId, first!.blockId]), [], "selection_only")!;
  expect(selection.mode).toBe("block");
  expect(selection.blockIds).toEqual([first!.blockId, second!.blockId]);
  expect(buildSelection(blocks, new Set(), [], "whole_document")).toBeNull();

  const firstRewritten = DOC.replace("First paragraph.", "First, rewritten.");
  expect(() => remapSelection(buildSelection(blocks, new Set([first!.blockId]), [], "selection_only")!, firstRewritten)).toThrow(NO_LONGER_MAPS);
  expect(remapSelection(buildSelection(blocks, new Set([second!.blockId]), [], "selection_only")!, DOC.replace("First", "Fir5t")).blockIds).toEqual([
    second!.blockId,
  ]);
  // The untouched title keeps its id even though the paragraph after it changed.
  const kept = remapSelection(buildSelection(blocks, new Set([title!.blockId, first!.blockId]), [], "selection_only")!, firstRewritten);
  expect(kept.blockIds).toEqual([title!.blockId]);

  const range = { startOffset: 9, endOffset: 26, excerpt: "First paragraph.\n" };
  const mixed = buildSelection(blocks, new Set([title!.blockId]), [range], "selection_plus_neighbors")!;
  expect(mixed.mode).toBe("mixed");
  expect(remapSelection(mixed, "# Title\n\nFirst paragraph.\n").sourceRanges).toEqual([range]);
  expect(remapSelection(mixed, "# Title\n\nFirst").sourceRanges).toEqual([]);
  expect(remapSelection(mixed, "# Title\n\nFirst paragraph?\n").sourceRanges).toEqual([]);
  const across = { startOffset: 0, endOffset: 26, excerpt: "# Title\n\nFirst paragraph.\n" };
  expect(remapSelection({ ...mixed, sourceRanges: [across] }, DOC).sourceRanges).toEqual([across]);
});

test("a much shorter answer is flagged unless the instruction asked for less", () => {
  const long = "word ".repeat(200);
  const cases: Array<[string, string | undefined]> = [
    ["Summarize this", undefined],
    ["please CONDENSE it", undefined],
    ["Make it punchier", TRUNCATION_NOTE],
    ["Untrimmed please", TRUNCATION_NOTE],
  ];
  for (const [instruction, note] of cases) expect(truncationNote(long, long.slice(0, 100), instruction)).toBe(note);
  expect(truncationNote(long, long, "Make it punchier")).toBeUndefined();
});

test("the diff counts added and removed lines and cuts hunks with three lines of context", () => {
  const before = Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n") + "\n";
  const after = before.replace("line 2\n", "line two\n").replace("line 7\n", "").replace("line 17\n", "line 17\nnew a\nnew b\n");
  const diff = lineDiff(before, after);
  expect([diff.added, diff.removed]).toEqual([3, 2]);
  const shown = diff.hunks.map((hunk) => hunk.map((line) => line.sign + line.text));
  expect(shown).toEqual([
    [" line 0", " line 1", "−line 2", "+line two", " line 3", " line 4", " line 5", " line 6", "−line 7", " line 8", " line 9", " line 10"],
    [" line 15", " line 16", " line 17", "+new a", "+new b", " line 18", " line 19"],
  ]);
  expect(lineDiff("a\nb", "a\nc")).toMatchObject({ added: 1, removed: 1 });
  expect(lineDiff(before, before)).toEqual({ added: 0, removed: 0, hunks: [] });
});
