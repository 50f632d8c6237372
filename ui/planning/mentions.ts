// The composer's side of "@" mentions: the item shape, the popup's filter,
// where a mention query starts at the caret, and the token an insertion writes.
// Expansion and format collection happen in the core at send time.

import { OUTPUT_FORMATS } from "./outputFormats";

export type MentionKind = "skill" | "artifact" | "memory" | "format";

export interface MentionItem {
  kind: MentionKind;
  id: string;
  name: string;
  subtitle: string;
  /** What the expansion inserts; the popup does not need it. */
  content?: string;
  badge: string;
}

export type MentionTab = "skills" | "artifacts" | "memories" | "formats";

/** The popup's tabs in Tab-key order. */
export const MENTION_TABS: readonly MentionTab[] = ["skills", "artifacts", "memories", "formats"];

/** What an empty tab reads. */
export const MENTION_EMPTY_TEXTS: Record<MentionTab, string> = {
  skills: "No matching skills.",
  artifacts: "No matching artifacts. Import or attach files first.",
  memories: "No matching memories. They accumulate from corrections, refines, and explicit captures.",
  formats: "No matching output formats.",
};

/** The formats tab's items. */
export const FORMAT_MENTIONS: readonly MentionItem[] = OUTPUT_FORMATS.map((format) => ({
  kind: "format",
  id: format.id,
  name: format.name,
  subtitle: format.subtitle,
  content: format.instruction,
  badge: format.badge,
}));

/** The items whose name, badge or subtitle holds the trimmed query, any case; all for an empty query. */
export function filterMentionItems(items: readonly MentionItem[], query: string): MentionItem[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...items];
  return items.filter(
    (item) =>
      item.name.toLowerCase().includes(q) ||
      item.badge.toLowerCase().includes(q) ||
      item.subtitle.toLowerCase().includes(q),
  );
}

/** "@" + kind + ":" + id. */
export function mentionToken(kind: MentionKind, id: string): string {
  return `@${kind}:${id}`;
}

const SEPARATORS = new Set([",", ";", "(", ")", "[", "]", "{", "}", "<", ">"]);

function isSeparator(char: string): boolean {
  return /\s/.test(char) || SEPARATORS.has(char);
}

export interface MentionQuery {
  /** The text between the "@" and the caret. */
  query: string;
  /** The replaceable range: from the "@" to the caret. */
  from: number;
  to: number;
}

/** The mention being typed at the caret, or null when the popup should be closed. */
export function findMentionQuery(text: string, caret: number): MentionQuery | null {
  for (let i = caret - 1; i >= 0; i--) {
    const char = text[i]!;
    if (char === "@") {
      if (i > 0 && !isSeparator(text[i - 1]!)) return null;
      return { query: text.slice(i + 1, caret), from: i, to: caret };
    }
    if (isSeparator(char)) return null;
  }
  return null;
}

/** The text with the range replaced by the item's token and a blank, and the caret after the blank. */
export function insertMention(text: string, range: MentionQuery, item: MentionItem): { text: string; caret: number } {
  const inserted = `${mentionToken(item.kind, item.id)} `;
  return { text: text.slice(0, range.from) + inserted + text.slice(range.to), caret: range.from + inserted.length };
}

/** The tab after this one, back to the first after the last. */
export function nextMentionTab(tab: MentionTab): MentionTab {
  return MENTION_TABS[(MENTION_TABS.indexOf(tab) + 1) % MENTION_TABS.length]!;
}

/** The highlighted row moved by one, stopping at the ends. */
export function moveHighlight(index: number, step: 1 | -1, rowCount: number): number {
  return Math.max(0, Math.min(rowCount - 1, index + step));
}

/** The hint line under the rows. */
export function mentionHint(query: string): string {
  return `@${query} · ↑↓ Tab Enter Esc`;
}
