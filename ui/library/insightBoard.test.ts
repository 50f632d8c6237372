import { expect, test } from "vitest";
import { boardCounts, learnedChipText, learnedChipTooltip, ledgerSummary, leaderboard, modeCounts, verifiedRateBars, EMPTY_LEDGER_TEXT } from "./insightBoard";
import type { InsightRecord } from "./types";

function record(over: Partial<InsightRecord>): InsightRecord {
  return { id: "i", timestamp: 0, runId: "r", mode: "create", promptSig: [], variantCount: 0, verifiedRate: null, roleStats: {}, modelStats: {}, ...over };
}

test("the summary counts runs, totals cost above zero and names the bias threshold", () => {
  expect(ledgerSummary([])).toBe(EMPTY_LEDGER_TEXT);
  expect(ledgerSummary([record({})])).toBe("1 run recorded · bias activates at 3+ similar runs");
  expect(ledgerSummary([record({ costUsd: 0.125 }), record({ costUsd: 1 })])).toBe("2 runs recorded · $1.13 · bias activates at 3+ similar runs");
});

test("rate bars keep graded runs only, at least 4 pixels high", () => {
  const bars = verifiedRateBars(
    [record({ verifiedRate: 0.02, mode: "writer" }), record({}), record({ verifiedRate: 0.5, mode: "create" })],
    () => "1/2/2026",
  );
  expect(bars).toEqual([
    { height: 4, tooltip: "1/2/2026 · 2% verified · writer" },
    { height: 30, tooltip: "1/2/2026 · 50% verified · create" },
  ]);
  const many = Array.from({ length: 40 }, (_, i) => record({ verifiedRate: i / 40 }));
  expect(verifiedRateBars(many)).toHaveLength(30);
});

test("the leaderboards sum every record, drop small totals and the empty name, and rank by score then total", () => {
  const records = [
    record({ roleStats: { Rebel: { wins: 1, passes: 1, total: 1 }, Critic: { wins: 0, passes: 1, total: 1 } }, modelStats: { "": { wins: 5, passes: 5, total: 5 } } }),
    record({ roleStats: { Rebel: { wins: 0, passes: 1, total: 1 }, Futurist: { wins: 2, passes: 2, total: 2 }, Critic: { wins: 0, passes: 0, total: 1 } } }),
  ];
  const roles = leaderboard(records, "roleStats");
  expect(roles.map((r) => [r.rank, r.name, Math.round(r.score * 100)])).toEqual([
    [1, "Futurist", 100],
    [2, "Rebel", 67],
    [3, "Critic", 17],
  ]);
  expect(boardCounts(roles[1]!.stats)).toBe("1♛ · 2✓ / 2");
  expect(leaderboard(records, "modelStats")).toEqual([]);
  expect(modeCounts([record({ mode: "writer" }), record({}), record({ mode: "writer" })])).toEqual(["writer × 2", "create × 1"]);
});

test("the learned chip names the runs, the first three angles and a model hint", () => {
  const bias = {
    runsConsidered: 4,
    topRoles: ["Futurist", "Rebel", "Critic", "Editor"].map((role) => ({ role, score: 1, total: 2 })),
    modelHint: "m-a",
    note: "",
  };
  expect(learnedChipText(bias)).toBe("learned ×4");
  expect(learnedChipTooltip(bias)).toBe(
    "Learned from 4 similar past runs. Top angles by verified wins: Futurist, Rebel, Critic. Best model so far: m-a. The fanout weights these postures first and the merger sees the summary.",
  );
  expect(learnedChipTooltip({ runsConsidered: 3, topRoles: [], note: "" })).toBe(
    "Learned from 3 similar past runs. Top angles by verified wins: —. The fanout weights these postures first and the merger sees the summary.",
  );
});
