// What the run card shows for a run state: headline, short id, bar and the
// three phases. Pure; the view writes it with textContent.

import type { RunState } from "./types";

export interface PhaseView {
  name: "Scout" | "Designer" | "Verifier";
  progress: number;
  state: "running" | "done" | "queued";
}

export interface RunCardView {
  headline: string;
  shortId: string;
  barPercent: number;
  phases: PhaseView[];
  showOutput: boolean;
  /** The run ended without finishing: it failed, or was stopped. */
  ended: boolean;
}

/** The headline's word for a run that ended without finishing. */
const ENDED_WORDS: Record<string, string> = { failed: "Run failed", aborted: "Run stopped" };

export function runCardView(run: RunState): RunCardView {
  const status = run.status.toLowerCase();
  const { done, total } = run;
  const tasks = total > 0 ? `${done} / ${total} tasks` : "";
  const ended = ENDED_WORDS[status];
  const headline = ended ? (tasks ? `${ended} · ${tasks}` : ended) : tasks || status || "queued";
  const barPercent = total > 0 ? Math.round((done / total) * 100) : status === "running" ? 12 : 0;
  const designerState = total > 0 && done >= total ? "done" : status === "running" || done > 0 ? "running" : "queued";
  return {
    headline,
    shortId: run.runId ? Array.from(run.runId).slice(0, 8).join("") : "—",
    barPercent,
    phases: [
      status === "queued" ? { name: "Scout", progress: 0.4, state: "running" } : { name: "Scout", progress: 1, state: "done" },
      { name: "Designer", progress: total > 0 ? Math.min(done / total, 1) : status === "running" ? 0.4 : 0, state: designerState },
      status === "complete" ? { name: "Verifier", progress: 1, state: "done" } : { name: "Verifier", progress: 0, state: "queued" },
    ],
    showOutput: status === "complete",
    ended: ended !== undefined,
  };
}

/** Whether a run state moves the Scout field into its orbit (true), out of it (false), or neither. */
export function scoutOrbitFor(status: string): boolean | null {
  const lower = status.toLowerCase();
  if (lower === "complete" || lower === "failed" || lower === "aborted") return false;
  if (lower === "running" || lower === "queued" || lower === "executing") return true;
  return null;
}
