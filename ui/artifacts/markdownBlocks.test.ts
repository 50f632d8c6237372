import { expect, test } from "vitest";
import { blockId, scanMarkdownBlocks } from "./markdownBlocks";

const shape = (markdown: string) =>
  scanMarkdownBlocks(markdown).map((block) => [block.kind, markdown.slice(block.startOffset, block.endOffset), block.level ?? block.lang ?? null]);

test("each kind of block is recognised with its extent", () => {
  const cases: Array<[string, Array<[string, string, unknown]>]> = [
    ["## Title ##\nText one\nstill one\n\n---\n", [["heading", "## Title ##\n", 2], ["paragraph", "Text one\nstill one\n", null], ["hr", "---\n", null]]],
    ["```ts\nlet a;\n\nlet b;\n```\nafter", [["code", "```ts\nlet a;\n\nlet b;\n```\n", "ts"], ["paragraph", "after", null]]],
    ["text\n\n```\nnever closed\n\nstill code", [["paragraph", "text\n", null], ["code", "```\nnever closed\n\nstill code", null]]],
    ["> a\n\n> b\n\nplain", [["blockquote", "> a\n\n> b\n", null], ["paragraph", "plain", null]]],
    ["- a\n- b\n\n  more of b\n\nafter list", [["list", "- a\n- b\n\n  more of b\n", null], ["paragraph", "after list", null]]],
    ["1. one\n\n\n2. two", [["list", "1. one\n", null], ["list", "2. two", null]]],
    ["| a | b |\n|---|:-:|\n| 1 | 2 |\nnext", [["table", "| a | b |\n|---|:-:|\n| 1 | 2 |\n", null], ["paragraph", "next", null]]],
    ["![logo](a.png)\n<div>\nx\n</div>\n\n* * *", [["image", "![logo](a.png)\n", null], ["html", "<div>\nx\n</div>\n", null], ["hr", "* * *", null]]],
  ];
  for (const [markdown, blocks] of cases) expect(shape(markdown)).toEqual(blocks);
});

test("ids carry kind, head hash, length and start, so equal paragraphs in two places differ", () => {
  const markdown = "Same words.\n\nSame words.\n";
  const [first, second] = scanMarkdownBlocks(markdown);
  expect(first!.blockId).not.toBe(second!.blockId);
  expect(first!.blockId.replace(/-[0-9a-z]+$/, "")).toBe(second!.blockId.replace(/-[0-9a-z]+$/, ""));
  // "ab": 97 × 31 + 98 = 3105; length 3 with the line break; start 0.
  expect(blockId("paragraph", "ab\n", 0)).toBe(`paragraph-${((3105 * 31 + 10) >>> 0).toString(36)}-3-0`);
  expect(blockId("code", "x".repeat(100), 36)).toBe(blockId("code", "x".repeat(64) + "y".repeat(36), 36));
  expect(scanMarkdownBlocks("\n\n  \n")).toEqual([]);
});
