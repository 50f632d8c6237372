// The texts the header, tabs and panel compute from a run.

import type { RunLabelled, RunProgress, RunRecord } from "./types";

/** "ZORNES · " + the prompt's first 40 characters (else the name), else "READY". */
export function headerLabel(run: Pick<RunRecord, "name" | "prompt"> | null): string {
  if (!run) return "READY";
  return "ZORNES · " + (run.prompt ? run.prompt.slice(0, 40) : run.name);
}

/** Shown while the plan of the run in flight waits on the planner model's answer. */
export const PLANNING_WAIT_TEXT = "Planning: waiting for the planner model…";

/** "DONE: " done, with "/" + total when the total is above 0. */
export function doneText(run: RunRecord | null, progress: RunProgress | undefined): string {
  const done = progress?.done ?? run?.tasks.filter((task) => task.status === "done").length ?? 0;
  const total = progress?.total ?? run?.plan?.tasks.length ?? run?.tasks.length ?? 0;
  return "DONE: " + done + (total > 0 ? "/" + total : "");
}

/** Elapsed time: minutes and rounded seconds from a minute on, else seconds with one decimal. */
export function formatElapsed(ms: number): string {
  if (ms >= 60000) {
    const seconds = Math.round(ms / 1000);
    return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  }
  return (Math.max(0, ms) / 1000).toFixed(1) + "s";
}

/** "WALL: " the run's elapsed time, "—" without a run. */
export function wallText(run: RunRecord | null, running: boolean, now: number): string {
  if (!run) return "WALL: —";
  return "WALL: " + formatElapsed((running ? now : run.updatedAt) - run.createdAt);
}

/** Money as the cost ledger writes it. */
export function formatUsd(amount: number): string {
  if (!Number.isFinite(amount)) return "$—";
  if (amount >= 100) return "$" + amount.toFixed(0);
  if (amount >= 1) return "$" + amount.toFixed(2);
  if (amount >= 0.01) return "$" + amount.toFixed(3);
  if (amount === 0) return "$0";
  return "$" + amount.toFixed(4);
}

/** "COST: " the spend, only above 0, with " / $" + the run budget when one is set. */
export function costText(spentUsd: number, budgetUsd: number | null | undefined): string | null {
  if (!(spentUsd > 0)) return null;
  return "COST: " + formatUsd(spentUsd) + (budgetUsd != null && budgetUsd > 0 ? " / $" + budgetUsd.toFixed(2) : "");
}

/** "PACING ×½ (" + the slowed providers + ")", or null when none is slowed. */
export function pacingText(providers: readonly string[]): string | null {
  return providers.length > 0 ? "PACING ×½ (" + providers.join(", ") + ")" : null;
}

/** A tab's label: the prompt's first 30 characters, else the name, else the id. */
export function tabLabel(run: RunLabelled | undefined, runId: string): string {
  return run?.prompt ? run.prompt.slice(0, 30) : run?.name || runId;
}

/** count + " saved run", with "s" unless 1. */
export function savedRunsText(count: number): string {
  return count + " saved run" + (count === 1 ? "" : "s");
}

/** A history row's label: the prompt's first 80 characters, else the name, else the id. */
export function historyLabel(run: RunLabelled): string {
  return run.prompt ? run.prompt.slice(0, 80) : run.name || run.id;
}

/** The progress bar's width in per cent, at most 100. */
export function progressPercent(progress: RunProgress | undefined): number {
  if (!progress || progress.total <= 0) return 0;
  return Math.min(100, (progress.done / progress.total) * 100);
}
