// Display rules shared by the chunked-run views, the economy of one run (the
// same figures as the core's, for a live run that is not stored yet), the
// live run derived from the progress store, and the actual savings curve.

import { DEFAULT_MARKOVIAN_CONFIG, type CurvePoint, type MarkovianEconomy, type MarkovianProgressState, type MarkovianRun } from "./types";

/** 1.2M, 3.4k or the plain number. */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(Math.round(n));
}

/** Chart axis labels: the decimal is dropped from 10 units up (12k, 1.5k). */
export function formatAxisTokens(n: number): string {
  if (n >= 1_000_000) return n >= 10_000_000 ? `${Math.round(n / 1_000_000)}M` : `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return n >= 10_000 ? `${Math.round(n / 1_000)}k` : `${(n / 1_000).toFixed(1)}k`;
  return String(Math.round(n));
}

/** 640 ms, 12.5 s or 2m 5s. */
export function formatDuration(ms: number): string {
  if (ms < 1_000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1_000).toFixed(1)} s`;
  const minutes = Math.floor(ms / 60_000);
  const seconds = Math.floor((ms % 60_000) / 1_000);
  return `${minutes}m ${seconds}s`;
}

/** "1 step" / "3 steps". */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function estimateTokens(text: string): number {
  return text.length === 0 ? 0 : Math.ceil(text.length / 4);
}

/** The chunks' own output against a chain that re-reads every earlier chunk (no carry-over). */
export function markovianEconomy(run: Pick<MarkovianRun, "chunks" | "totalTokensUsed" | "totalTokensSaved">): MarkovianEconomy {
  const chunks = run.chunks ?? [];
  let used = 0;
  let standard = 0;
  for (const chunk of chunks) {
    used += chunk.tokens ?? 0;
    standard += used;
  }
  if (chunks.length === 0 && (run.totalTokensUsed || run.totalTokensSaved)) {
    used = run.totalTokensUsed || 0;
    standard = used + (run.totalTokensSaved || 0);
  }
  const saved = Math.max(0, standard - used);
  return {
    steps: chunks.length,
    used,
    standard,
    saved,
    savingsPct: standard > 0 ? Math.round((saved / standard) * 100) : 0,
    singlePass: chunks.length <= 1,
  };
}

/** The run the progress store describes while a task is running, or null when it describes none. */
export function liveRunOf(state: MarkovianProgressState, now: number): MarkovianRun | null {
  if (!state.isActive || state.phase === "idle" || state.phase === "error") return null;
  const chunks = [...state.completedChunks];
  if (state.phase === "generating" && state.currentChunk > chunks.length && state.activeChunkPreview) {
    const tokens = state.activeChunkPreviewTokens ?? estimateTokens(state.activeChunkPreview);
    chunks.push({ id: state.currentChunk, tokens, carryover: "", content: state.activeChunkPreview });
  }
  const used = chunks.reduce((sum, chunk) => sum + chunk.tokens, 0);
  const saved = state.tokensSaved;
  return {
    id: state.runId ?? "live",
    timestamp: state.startTime,
    prompt: "",
    mode: state.mode ?? "ARCHITECT",
    chunks,
    totalTokensUsed: used,
    totalTokensSaved: saved,
    efficiencyPercent: used + saved > 0 ? (saved / (used + saved)) * 100 : 0,
    durationMs: Math.max(0, now - state.startTime),
    completed: state.phase === "complete",
    modelId: state.modelId ?? "(routed)",
    configSnapshot: { ...DEFAULT_MARKOVIAN_CONFIG, maxChunks: state.maxChunks || 12 },
  };
}

/**
 * Per step s, over the runs with at least s chunks: the mean cost of a chain
 * re-reading all earlier chunks and the mean chunked cost (s carry-overs of
 * the run's own budget plus its first s chunks).
 */
export function actualCurve(runs: MarkovianRun[]): CurvePoint[] {
  const longest = runs.reduce((max, run) => Math.max(max, run.chunks.length), 0);
  const points: CurvePoint[] = [];
  for (let s = 1; s <= longest; s++) {
    const deep = runs.filter((run) => run.chunks.length >= s);
    if (deep.length === 0) continue;
    let standard = 0;
    let markovian = 0;
    for (const run of deep) {
      let used = 0;
      let rereading = 0;
      for (const chunk of run.chunks.slice(0, s)) {
        used += chunk.tokens;
        rereading += used;
      }
      standard += rereading;
      markovian += s * (run.configSnapshot?.carryoverTokens ?? DEFAULT_MARKOVIAN_CONFIG.carryoverTokens) + used;
    }
    points.push({ step: s, standard: standard / deep.length, markovian: markovian / deep.length });
  }
  return points;
}
