// Marks the rendered Markdown's top-level elements with the ids of the source
// blocks they came from, so a click or a selection finds its block. Page
// thread only (it parses markup in a detached element).

import type { MarkdownBlock } from "./markdownBlocks";

const TAG_KINDS: Record<string, MarkdownBlock["kind"]> = {
  H1: "heading", H2: "heading", H3: "heading", H4: "heading", H5: "heading", H6: "heading",
  P: "paragraph", UL: "list", OL: "list", BLOCKQUOTE: "blockquote", PRE: "code", TABLE: "table", IMG: "image", HR: "hr",
};

/** The rendered document with the n-th top-level element of a kind carrying the id of the n-th block of that kind. */
export function markBlocks(markup: string, blocks: readonly MarkdownBlock[]): string {
  const holder = document.createElement("div");
  holder.innerHTML = markup;
  const seen = new Map<string, number>();
  for (const element of [...holder.children]) {
    const onlyImage = element.tagName === "P" && element.children.length === 1 && element.children[0]!.tagName === "IMG" && !element.textContent?.trim();
    const kind = onlyImage ? "image" : (TAG_KINDS[element.tagName] ?? "paragraph");
    const n = seen.get(kind) ?? 0;
    seen.set(kind, n + 1);
    const block = blocks.filter((entry) => entry.kind === kind)[n];
    if (block) element.setAttribute("data-md-block-id", block.blockId);
  }
  return holder.innerHTML;
}
