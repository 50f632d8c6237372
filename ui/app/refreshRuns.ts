// Re-reads what the core knows about runs: the list of summaries, the
// in-flight state and the current run, whole, with its artifacts.

import { foldedTask } from "../foundation/foldedTask";
import { atNextTick } from "../foundation/frameTicker";
import { withUnsettledEdits } from "../artifacts/artifactWrites";
import { readWithLanded } from "./landedArtifacts";
import { getRun, listRuns, runsState } from "./runsClient";
import { IDLE_CONTROL, upsertRun, type Screen } from "./screen";
import type { RunSummary } from "./types";

/** Newest first, equal times in id order, as the core lists them. */
function newestFirst(a: RunSummary, b: RunSummary): number {
  return b.createdAt - a.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

/** Reloads the list; the current run is read again whole when the list shows it newer than the opened record. */
export async function refreshRunList(screen: Screen): Promise<void> {
  const runs = await listRuns();
  screen.runs.value = [...runs].sort(newestFirst);
  followCurrentRun(screen, runs);
}

/**
 * Reloads one run's summary into the list, or drops the run when it is gone, then as `refreshRunList`:
 * told of one run's change, the page never takes in an answer as long as the whole history.
 */
export async function refreshListedRun(screen: Screen, runId: string): Promise<void> {
  const listed = await listRuns(runId);
  const others = screen.runs.value.filter((run) => run.id !== runId);
  screen.runs.value = [...others, ...listed].sort(newestFirst);
  followCurrentRun(screen, listed);
}

function followCurrentRun(screen: Screen, runs: readonly RunSummary[]): void {
  const runId = screen.currentRunId.value;
  const listed = runs.find((run) => run.id === runId);
  const opened = screen.currentRun.value;
  if (!listed || runId === null) return;
  // A run just started is shown at once; a newer copy of the one shown waits for the next tick.
  if (!opened) void readOpenedRun(screen, runId).catch((error) => console.error("[App] reading the current run failed", error));
  else if (opened.updatedAt !== listed.updatedAt || opened.status !== listed.status) void refreshCurrentRun(screen);
}

async function readOpenedRun(screen: Screen, runId: string): Promise<void> {
  const { run } = await getRun(runId);
  if (run && screen.currentRunId.value === runId && screen.currentRun.value === null) upsertRun(screen, run);
}

export async function refreshRunsState(screen: Screen): Promise<void> {
  const state = await runsState();
  screen.inFlight.value = state.inFlight;
  screen.activeRunId.value = state.activeRunId;
  screen.progress.value = state.progress;
  screen.planning.value = state.planning ?? null;
  if (!state.inFlight) screen.control.value = IDLE_CONTROL;
}

/** Reloads the current run and its artifacts; calls during a reload fold into one more reload. */
export const refreshCurrentRun = foldedTask(async (screen: Screen): Promise<void> => {
  const runId = screen.currentRunId.value;
  if (runId === null) return;
  try {
    const { run, artifacts } = await readWithLanded(screen, runId, () => atNextTick(getRun(runId)));
    if (screen.currentRunId.value !== runId) return;
    screen.artifacts.value = withUnsettledEdits(artifacts);
    if (run) upsertRun(screen, run);
  } catch (error) {
    console.error("[App] reloading the current run failed", error);
  }
});
