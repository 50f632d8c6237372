// Re-reads what the core knows about runs: the list, the in-flight state and
// the current run's artifacts.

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

const pending = new WeakMap<Screen, { running: boolean; again: boolean }>();

/** Reloads the current run and its artifacts; calls during a reload fold into one more reload. */
export async function refreshCurrentRun(screen: Screen): Promise<void> {
  let slot = pending.get(screen);
  if (!slot) pending.set(screen, (slot = { running: false, again: false }));
  if (slot.running) {
    slot.again = true;
    return;
  }
  slot.running = true;
  try {
    do {
      slot.again = false;
      const runId = screen.currentRunId.value;
      if (runId === null) break;
      const { run, artifacts } = await getRun(runId);
      if (screen.currentRunId.value !== runId) continue;
      screen.artifacts.value = artifacts;
      if (run) upsertRun(screen, run);
    } while (slot.again);
  } catch (error) {
    console.error("[App] reloading the current run failed", error);
  } finally {
    slot.running = false;
  }
}
