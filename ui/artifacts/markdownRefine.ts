// What a Markdown block refine needs besides its view: the selection sent to
// the core, its re-mapping onto a later draft, the truncation hint and the
// line diff a result is reviewed by. The rewrite is made in the core
// (`artifacts.refineMarkdown`).

import { diffLines } from "diff";
import { core } from "../foundation/native";
import { scanMarkdownBlocks, type MarkdownBlock } from "./markdownBlocks";

export type RefineScope = "selection_only" | "selection_plus_neighbors" | "whole_document";

export interface SourceRange {
  startOffset: number;
  endOffset: number;
  excerpt: string;
}

export interface MarkdownSelection {
  mode: "block" | "range" | "mixed";
  blockIds: string[];
  blockSummaries: MarkdownBlock[];
  sourceRanges: SourceRange[];
  scope: RefineScope;
}

export const NO_LONGER_MAPS = "Selection no longer maps to the current draft — dismiss or re-select.";
export const TRUNCATION_NOTE = "Output looks truncated — model may have stopped early. Try again or pick another model.";

/** The selection of the chosen blocks (in document order) and ranges; null when nothing is chosen. */
export function buildSelection(blocks: readonly MarkdownBlock[], chosen: ReadonlySet<string>, ranges: readonly SourceRange[], scope: RefineScope): MarkdownSelection | null {
  const summaries = blocks.filter((block) => chosen.has(block.blockId));
  if (summaries.length === 0 && ranges.length === 0) return null;
  const mode = summaries.length && ranges.length ? "mixed" : summaries.length ? "block" : "range";
  return { mode, blockIds: summaries.map((block) => block.blockId), blockSummaries: summaries, sourceRanges: [...ranges], scope };
}

/** The selection on the document of the moment: blocks that still exist, ranges whose text still stands. */
export function remapSelection(selection: MarkdownSelection, markdown: string): MarkdownSelection {
  const blocks = scanMarkdownBlocks(markdown);
  const summaries = blocks.filter((block) => selection.blockIds.includes(block.blockId));
  // A range remains while both its ends fall in current blocks and its text still stands there; a range
  // drawn over several blocks is kept too, not only one inside a single block.
  const inBlock = (offset: number) => blocks.some((block) => block.startOffset <= offset && offset <= block.endOffset);
  const ranges = selection.sourceRanges.filter(
    (range) =>
      inBlock(range.startOffset) &&
      inBlock(range.endOffset) &&
      markdown.slice(range.startOffset, range.endOffset).startsWith(range.excerpt.slice(0, range.endOffset - range.startOffset)),
  );
  if (summaries.length === 0 && ranges.length === 0) throw new Error(NO_LONGER_MAPS);
  return { ...selection, blockIds: summaries.map((block) => block.blockId), blockSummaries: summaries, sourceRanges: ranges };
}

const SHORTENING = /\b(shorten|condense|trim|summarise|summarize)\b/i;

/** The hint shown when the answer is under half the document and nobody asked for less. */
export function truncationNote(document: string, refined: string, instruction: string): string | undefined {
  return refined.length < document.length / 2 && !SHORTENING.test(instruction) ? TRUNCATION_NOTE : undefined;
}

export interface DiffLine {
  sign: "+" | "−" | " ";
  text: string;
}

export interface LineDiff {
  added: number;
  removed: number;
  hunks: DiffLine[][];
}

const CONTEXT = 3;

function partLines(value: string): number {
  const breaks = value.split("\n").length - 1;
  return breaks + (value.endsWith("\n") ? 0 : 1);
}

/** The line diff of two documents, in hunks with three lines of context. */
export function lineDiff(before: string, after: string): LineDiff {
  const lines: DiffLine[] = [];
  let added = 0;
  let removed = 0;
  for (const part of diffLines(before, after)) {
    const sign = part.added ? "+" : part.removed ? "−" : " ";
    if (part.added) added += partLines(part.value);
    if (part.removed) removed += partLines(part.value);
    const texts = part.value.endsWith("\n") ? part.value.slice(0, -1).split("\n") : part.value.split("\n");
    for (const text of texts) lines.push({ sign, text });
  }
  const hunks: DiffLine[][] = [];
  let index = 0;
  while (index < lines.length) {
    if (lines[index]!.sign === " ") {
      index += 1;
      continue;
    }
    const start = Math.max(0, index - CONTEXT);
    let last = index;
    for (let probe = index + 1; probe < lines.length && probe <= last + 2 * CONTEXT; probe += 1) if (lines[probe]!.sign !== " ") last = probe;
    // A change within six lines of the last one was taken into this hunk above, so hunks never overlap.
    hunks.push(lines.slice(start, Math.min(lines.length, last + CONTEXT + 1)));
    index = last + 1;
  }
  return { added, removed, hunks };
}

export async function refineMarkdown(request: { fullMarkdown: string; selection: MarkdownSelection; mode: "comment" | "dice"; instruction: string }): Promise<{ refinedMarkdown: string; truncated: boolean }> {
  return core("artifacts.refineMarkdown", { ...request });
}

/** The name of the model routed to code generation, which makes the rewrite; null when none is routed. */
export async function routedRefineModelName(): Promise<string | null> {
  const routing = await core<{ resolved?: Partial<Record<string, { name?: string } | null>> }>("routing.get");
  return routing?.resolved?.CODE_GEN?.name || null;
}
