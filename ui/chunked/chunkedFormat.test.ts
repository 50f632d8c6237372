import { expect, test } from "vitest";
import { stepLabels } from "./ChainCharts";
import { actualCurve, formatAxisTokens, formatDuration, formatTokens, liveRunOf, markovianEconomy } from "./chunkedFormat";
import { IDLE_PROGRESS, type MarkovianRun } from "./types";

function runOf(tokens: number[], carryoverTokens = 256): MarkovianRun {
  return {
    id: "markov-1",
    timestamp: 0,
    prompt: "",
    mode: "ARCHITECT",
    chunks: tokens.map((t, i) => ({ id: i + 1, tokens: t, carryover: "", content: "" })),
    totalTokensUsed: 0,
    totalTokensSaved: 0,
    efficiencyPercent: 0,
    durationMs: 0,
    completed: true,
    modelId: "m",
    configSnapshot: { chunkSize: 8000, maxChunks: 12, carryoverTokens, overlapTokens: 128 },
  };
}

test("token counts, axis labels and durations", () => {
  const cases: [number, string, string][] = [
    [950, "950", "950"],
    [1500, "1.5k", "1.5k"],
    [12_000, "12.0k", "12k"],
    [2_500_000, "2.5M", "2.5M"],
    [25_000_000, "25.0M", "25M"],
  ];
  for (const [n, tokens, axis] of cases) {
    expect(formatTokens(n)).toBe(tokens);
    expect(formatAxisTokens(n)).toBe(axis);
  }
  const durations: [number, string][] = [
    [640, "640 ms"],
    [12_500, "12.5 s"],
    [125_000, "2m 5s"],
  ];
  for (const [ms, text] of durations) expect(formatDuration(ms)).toBe(text);
});

test("the economy leaves the carry-over out, as the core does", () => {
  expect(markovianEconomy(runOf([1000, 1000, 1000]))).toEqual({ steps: 3, used: 3000, standard: 6000, saved: 3000, savingsPct: 50, singlePass: false });
  expect(markovianEconomy(runOf([700]))).toMatchObject({ saved: 0, singlePass: true });
  expect(markovianEconomy({ chunks: [], totalTokensUsed: 100, totalTokensSaved: 300 })).toMatchObject({ used: 100, standard: 400, savingsPct: 75 });
});

test("the actual curve averages the runs deep enough for each step", () => {
  const curve = actualCurve([runOf([1000, 1000]), runOf([2000], 128)]);
  expect(curve).toEqual([
    { step: 1, standard: 1500, markovian: (256 + 1000 + 128 + 2000) / 2 },
    { step: 2, standard: 3000, markovian: 2 * 256 + 2000 },
  ]);
  expect(actualCurve([])).toEqual([]);
});

test("a live run shows the completed chunks and the one being generated", () => {
  const state = {
    ...IDLE_PROGRESS,
    isActive: true,
    phase: "generating" as const,
    runId: "markov-live",
    currentChunk: 2,
    maxChunks: 5,
    tokensSaved: 7744,
    startTime: 1000,
    completedChunks: [{ id: 1, tokens: 100, carryover: "", content: "a" }],
    activeChunkPreview: "x".repeat(40),
  };
  const live = liveRunOf(state, 4000)!;
  expect(live.chunks.map((c) => c.tokens)).toEqual([100, 10]);
  expect(live.durationMs).toBe(3000);
  expect(live.efficiencyPercent).toBeCloseTo((7744 / (110 + 7744)) * 100);
  expect(live.configSnapshot.maxChunks).toBe(5);
  expect(live.mode).toBe("ARCHITECT");
  // A cut preview counts with the whole preview's estimate.
  expect(liveRunOf({ ...state, activeChunkPreviewTokens: 500 }, 4000)!.chunks[1]!.tokens).toBe(500);
  expect(liveRunOf({ ...state, phase: "error" }, 0)).toBeNull();
  expect(liveRunOf(IDLE_PROGRESS, 0)).toBeNull();
});

test("step labels are thinned beyond sixteen steps", () => {
  expect(stepLabels(4)).toEqual([1, 2, 3, 4]);
  expect(stepLabels(20)).toEqual([1, 4, 7, 10, 13, 16, 19, 20]);
});
