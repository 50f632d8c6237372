import { describe, expect, test } from "vitest";
import cases from "../../tests/cases/planning/mention_cases.json";
import {
  FORMAT_MENTIONS,
  type MentionItem,
  filterMentionItems,
  findMentionQuery,
  insertMention,
  mentionHint,
  moveHighlight,
  nextMentionTab,
} from "./mentions";

const lists: Record<string, MentionItem[]> = {
  formats: [...FORMAT_MENTIONS],
  skills: cases.pool.skills as MentionItem[],
  artifacts: cases.pool.artifacts as MentionItem[],
  memories: cases.pool.memories as MentionItem[],
};

describe("popup at the caret", () => {
  test.each(cases.popup)("$name", (row) => {
    const found = findMentionQuery(row.text, row.caret);
    if (!row.open) expect(found).toBeNull();
    else expect(found).toEqual({ query: row.query, from: row.from, to: row.caret });
  });
});

describe("filter", () => {
  test.each(cases.filters)("$name", (row) => {
    expect(filterMentionItems(lists[row.list]!, row.query).map((item) => item.id)).toEqual(row.ids);
  });
});

test("inserting replaces the range and puts the caret after the blank", () => {
  const text = "Summarise (@no please";
  const range = findMentionQuery(text, 14)!;
  const item = lists.artifacts!.find((entry) => entry.id === "file:notes.txt")!;
  expect(insertMention(text, range, item)).toEqual({
    text: "Summarise (@artifact:file:notes.txt  please",
    caret: "Summarise (@artifact:file:notes.txt ".length,
  });
});

test("tabs cycle, the highlight stops at the ends, the hint names the query", () => {
  expect(["skills", "artifacts", "memories", "formats"].map((tab) => nextMentionTab(tab as never))).toEqual([
    "artifacts",
    "memories",
    "formats",
    "skills",
  ]);
  expect([moveHighlight(0, -1, 3), moveHighlight(1, 1, 3), moveHighlight(2, 1, 3)]).toEqual([0, 2, 2]);
  expect(mentionHint("sk")).toBe("@sk · ↑↓ Tab Enter Esc");
});
