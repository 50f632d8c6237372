import { expect, test } from "vitest";
import type { ArtifactRecord } from "../app/types";
import { streamTail, tileVerdictMark, tokenText, viewerMarks, winnerTitle } from "./artifactMarks";

function record(metadata: Record<string, unknown>): ArtifactRecord {
  return { id: "a1", name: "A", type: "md", content: "", createdAt: 0, updatedAt: 0, version: 1, prompt: "", score: 0, metadata: { runId: "r", ...metadata } };
}

test("the streamed text keeps its last 700 characters behind an ellipsis", () => {
  const text = "x".repeat(100) + "y".repeat(700);
  expect(streamTail(text)).toBe("…" + "y".repeat(700));
  expect(streamTail("short")).toBe("short");
});

test.each([
  [{ status: "pass" }, { text: "✓", title: "Passed automated verification" }],
  [{ status: "fail", reason: "no title" }, { text: "✗", title: "Failed verification — no title" }],
  [{ status: "fail" }, { text: "✗", title: "Failed verification" }],
  [{ status: "skip", reason: "registry" }, null],
])("tile verdict mark %j", (verdict, mark) => {
  expect(tileVerdictMark(verdict as never)).toEqual(mark);
});

test("the crown names the critique when there is one", () => {
  expect(winnerTitle({ isWinner: true, critique: "tight copy" })).toBe("Judge-panel winner — tight copy");
  expect(winnerTitle({ isWinner: true })).toBe("Judge-panel winner");
});

test.each([
  [{ totalTokens: 12345 }, "12.3k tok"],
  [{ inputTokens: 1000, outputTokens: 450 }, "1.4k tok"],
  [{ inputTokens: 1000 }, null],
  [undefined, null],
])("tokens %j", (usage, text) => expect(tokenText(usage as never)).toBe(text));

test("the marks row lists verdict, rank, generation, model and tokens in order", () => {
  const marks = viewerMarks(
    record({
      fitness: { status: "pass", evaluator: "htmlFitness" },
      judge: { rank: 1, isWinner: false, panel: "3 judges" },
      generation: 2,
      modelUsed: "fake-model",
      usage: { outputTokens: 2000 },
    }),
  );
  expect(marks.map((mark) => [mark.text, mark.title ?? ""])).toEqual([
    ["VERIFIED ✓", "htmlFitness"],
    ["rank #2", "Judge panel: 3 judges"],
    ["gen 2", ""],
    ["fake-model", ""],
    ["2.0k tok", ""],
  ]);
  expect(viewerMarks(record({ fitness: { status: "skip", reason: "no gate" }, judge: { isWinner: true, rank: 0 } })).map((m) => m.text)).toEqual([
    "UNGATED",
    "JUDGE WINNER",
  ]);
  expect(viewerMarks(record({}))).toEqual([]);
});
