// Re-reads what the core knows about runs: the list, the in-flight state and
// the current run's artifacts.

import { foldedTask } from "../foundation/foldedTask";
import { atNextTick } from "../foundation/frameTicker";
import { withUnsettledEdits } from "../artifacts/artifactWrites";
import { readWithLanded } from "./landedArtifacts";
import { getRun, listRuns, runsState } from "./runsClient";
import { IDLE_CONTROL, upsertRun, type Screen } from "./screen";

export async function refreshRunList(screen: Screen): Promise<void> {
  const runs = await listRuns();
  screen.runs.value = [...runs].sort((a, b) => b.createdAt - a.createdAt);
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
