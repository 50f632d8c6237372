// A Markdown document cut into blocks (headings, paragraphs, lists, code,
// tables …) with ids that stay put while the text of a block does, so a
// refine request can name blocks and find them again in a later draft.

export type MarkdownBlockKind = "code" | "heading" | "hr" | "blockquote" | "list" | "table" | "image" | "html" | "paragraph";

export interface MarkdownBlock {
  blockId: string;
  kind: MarkdownBlockKind;
  level?: number;
  lang?: string;
  startOffset: number;
  endOffset: number;
  excerpt: string;
}

const FENCE = /^ {0,3}(```|~~~)\s*([\w+#.-]*)/;
const HEADING = /^(#{1,6})\s+\S.*$/;
const HR = /^ {0,3}([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE = /^ {0,3}>/;
const LIST_ITEM = /^\s*(?:[-*+]|\d+[.)])\s+/;
const TABLE_ROW = /^\s*\|.*\|\s*$/;
const TABLE_RULE = /^[\s|:-]+$/;
const IMAGE = /^\s*!\[[^\]]*\]\([^)]*\)\s*$/;
const HTML_OPEN = /^<\w/;

const blank = (line: string | undefined) => line !== undefined && line.trim() === "";

/** The 32-bit hash of the first 64 characters (h = h × 31 + code), read as unsigned. */
function hashHead(text: string): number {
  let hash = 0;
  for (let i = 0; i < Math.min(64, text.length); i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return hash >>> 0;
}

export function blockId(kind: MarkdownBlockKind, text: string, start: number): string {
  return `${kind}-${hashHead(text).toString(36)}-${text.length.toString(36)}-${start.toString(36)}`;
}

/** The last line of the block that starts at line `i`, and its kind. */
function blockEnd(lines: string[], i: number): { last: number; kind: MarkdownBlockKind; level?: number; lang?: string } {
  const line = lines[i]!;
  const untilBlank = (from: number) => {
    let j = from;
    while (j + 1 < lines.length && !blank(lines[j + 1])) j += 1;
    return j;
  };
  const fence = FENCE.exec(line);
  if (fence) {
    let j = i + 1;
    while (j < lines.length && !lines[j]!.trimStart().startsWith(fence[1]!)) j += 1;
    return { last: Math.min(j, lines.length - 1), kind: "code", lang: fence[2] || undefined };
  }
  const heading = HEADING.exec(line);
  if (heading) return { last: i, kind: "heading", level: heading[1]!.length };
  if (HR.test(line)) return { last: i, kind: "hr" };
  if (QUOTE.test(line)) {
    let j = i;
    while (j + 1 < lines.length) {
      const next = lines[j + 1]!;
      if (QUOTE.test(next)) j += 1;
      else if (blank(next)) {
        let k = j + 1;
        while (k < lines.length && blank(lines[k])) k += 1;
        if (k < lines.length && QUOTE.test(lines[k]!)) j = k;
        else break;
      } else break;
    }
    return { last: j, kind: "blockquote" };
  }
  if (LIST_ITEM.test(line)) {
    let j = i;
    while (j + 1 < lines.length) {
      const next = lines[j + 1]!;
      if (!blank(next)) {
        j += 1;
        continue;
      }
      const after = lines[j + 2];
      if (after === undefined || blank(after) || !(LIST_ITEM.test(after) || /^\s+\S/.test(after))) break;
      j += 2;
    }
    return { last: j, kind: "list" };
  }
  if (TABLE_ROW.test(line) && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1]!) && lines[i + 1]!.includes("-")) {
    let j = i + 1;
    while (j + 1 < lines.length && TABLE_ROW.test(lines[j + 1]!)) j += 1;
    return { last: j, kind: "table" };
  }
  if (IMAGE.test(line)) return { last: i, kind: "image" };
  if (HTML_OPEN.test(line)) return { last: untilBlank(i), kind: "html" };
  return { last: untilBlank(i), kind: "paragraph" };
}

export function scanMarkdownBlocks(markdown: string): MarkdownBlock[] {
  const lines = markdown.split("\n");
  const starts: number[] = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const blocks: MarkdownBlock[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    if (blank(lines[i])) continue;
    const { last, ...shape } = blockEnd(lines, i);
    const startOffset = starts[i]!;
    const endOffset = last + 1 < lines.length ? starts[last + 1]! : markdown.length;
    const text = markdown.slice(startOffset, endOffset);
    if (text.trim() !== "") {
      const block: MarkdownBlock = { blockId: blockId(shape.kind, text, startOffset), kind: shape.kind, startOffset, endOffset, excerpt: text.slice(0, 200) };
      if (shape.level !== undefined) block.level = shape.level;
      if (shape.lang) block.lang = shape.lang;
      blocks.push(block);
    }
    i = last;
  }
  return blocks;
}
