// The run report's record: the current run's as the screen keeps it, any
// other run's read whole from the core when the report opens.

import { getRun } from "./runsClient";
import { messageOf, type Screen } from "./screen";
import type { RunRecord } from "./types";

/** Opens the report of the run; a run that is not current is read first. */
export async function openRunReport(screen: Screen, runId: string): Promise<void> {
  screen.reportRunId.value = runId;
  if (screen.currentRun.value?.id === runId) return;
  try {
    const { run } = await getRun(runId);
    if (screen.reportRunId.value === runId) screen.reportRecord.value = run;
  } catch (error) {
    if (screen.reportRunId.value !== runId) return;
    screen.reportRunId.value = null;
    screen.banner.value = { text: "Couldn't open this run from storage: " + messageOf(error, "unknown error"), apiKeyRequired: false };
  }
}

export function closeRunReport(screen: Screen): void {
  screen.reportRunId.value = null;
  screen.reportRecord.value = null;
}

/** The record the open report shows, or null; the current run's follows the screen's updates. */
export function reportedRun(screen: Screen): RunRecord | null {
  const runId = screen.reportRunId.value;
  if (runId === null) return null;
  const current = screen.currentRun.value;
  if (current?.id === runId) return current;
  const read = screen.reportRecord.value;
  return read?.id === runId ? read : null;
}
