// What the insights dashboard and the composer's learned chip show, computed
// from the ledger's records and a bias. Pure.

import type { InsightBias, InsightRecord, OutcomeStats } from "./types";

/** Similar runs the bias needs; the dashboard names the same number. */
export const BIAS_MIN_RUNS = 3;
const BOARD_MIN_TOTAL = 2;
const BOARD_ROWS = 10;
const BARS = 30;

export const EMPTY_LEDGER_TEXT = "Nothing learned yet — complete a few runs and come back.";
export const EMPTY_LEDGER_EXPLANATION =
  "After each completed run, the zorne records which role postures and models produced artifacts that survived verification and won the judge panel. Once " +
  BIAS_MIN_RUNS +
  "+ similar runs exist, new runs start warm: winning postures go first and the synthesizer hears what worked before. This panel will fill in as you run.";
export const CLEAR_LEDGER_TITLE = "Clear the ledger (the zorne forgets what wins)";
export const CLEAR_LEDGER_QUESTION =
  "Clear the Zorne Insight ledger? The zorne forgets everything it has learned about which angles and models win. Runs and artifacts are untouched.";
export const MODEL_BOARD_NOTE =
  "Score blends judge wins (double weight) and verification passes over attributed artifacts — the same signal the learned bias uses.";

/** (passes + 2 × wins) ÷ (3 × total); 0 without artifacts. */
export function outcomeScore(stats: OutcomeStats): number {
  return stats.total === 0 ? 0 : (stats.passes + 2 * stats.wins) / (3 * stats.total);
}

/** The line under the dashboard's header. */
export function ledgerSummary(records: InsightRecord[]): string {
  if (records.length === 0) return EMPTY_LEDGER_TEXT;
  let text = records.length + " run" + (records.length === 1 ? "" : "s") + " recorded";
  const cost = records.reduce((sum, r) => sum + (typeof r.costUsd === "number" ? r.costUsd : 0), 0);
  if (cost > 0) text += " · $" + cost.toFixed(2);
  return text + " · bias activates at " + BIAS_MIN_RUNS + "+ similar runs";
}

export interface RateBar {
  height: number;
  tooltip: string;
}

/** One bar per record with a numeric verified rate, the last 30. */
export function verifiedRateBars(records: InsightRecord[], localDate = (ms: number) => new Date(ms).toLocaleDateString()): RateBar[] {
  return records
    .filter((r) => typeof r.verifiedRate === "number")
    .slice(-BARS)
    .map((r) => {
      const rate = r.verifiedRate as number;
      return {
        height: Math.max(4, rate * 60),
        tooltip: localDate(r.timestamp) + " · " + Math.round(rate * 100) + "% verified · " + r.mode,
      };
    });
}

export interface BoardRow {
  rank: number;
  name: string;
  stats: OutcomeStats;
  score: number;
}

/** Roles or models summed over every record, the empty name left out, from a total of 2, best first. */
export function leaderboard(records: InsightRecord[], field: "roleStats" | "modelStats"): BoardRow[] {
  const sums = new Map<string, OutcomeStats>();
  for (const record of records)
    for (const [name, stats] of Object.entries(record[field] ?? {})) {
      if (name === "") continue;
      const sum = sums.get(name) ?? { wins: 0, passes: 0, total: 0 };
      sum.wins += stats.wins ?? 0;
      sum.passes += stats.passes ?? 0;
      sum.total += stats.total ?? 0;
      sums.set(name, sum);
    }
  return [...sums.entries()]
    .filter(([, stats]) => stats.total >= BOARD_MIN_TOTAL)
    .map(([name, stats]) => ({ name, stats, score: outcomeScore(stats) }))
    .sort((a, b) => b.score - a.score || b.stats.total - a.stats.total)
    .slice(0, BOARD_ROWS)
    .map((row, i) => ({ rank: i + 1, ...row }));
}

/** "3♛ · 5✓ / 8": wins, passed verifications and the total. */
export function boardCounts(stats: OutcomeStats): string {
  return stats.wins + "♛ · " + stats.passes + "✓ / " + stats.total;
}

/** Each mode with its count, most frequent first. */
export function modeCounts(records: InsightRecord[]): string[] {
  const counts = new Map<string, number>();
  for (const r of records) counts.set(r.mode, (counts.get(r.mode) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([mode, n]) => mode + " × " + n);
}

export function learnedChipText(bias: InsightBias): string {
  return "learned ×" + bias.runsConsidered;
}

export function learnedChipTooltip(bias: InsightBias): string {
  const roles = bias.topRoles.slice(0, 3).map((r) => r.role).join(", ") || "—";
  return (
    "Learned from " +
    bias.runsConsidered +
    " similar past runs. Top angles by verified wins: " +
    roles +
    (bias.modelHint ? ". Best model so far: " + bias.modelHint : "") +
    ". The fanout weights these postures first and the merger sees the summary."
  );
}
