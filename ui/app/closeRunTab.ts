import { clearCurrentRun, isRunInFlight, showNotice, type Screen } from "./screen";
import { selectRunTab } from "./selectRunTab";

export const STILL_EXECUTING_NOTICE =
  "That run is still executing — it keeps running in the background. Reopen it any time from History.";

/** Closes a tab; closing the current run's tab opens the first remaining one. */
export async function closeRunTab(screen: Screen, runId: string): Promise<void> {
  screen.openTabs.value = screen.openTabs.value.filter((id) => id !== runId);
  if (isRunInFlight(screen, runId)) showNotice(screen, STILL_EXECUTING_NOTICE);
  if (screen.currentRunId.value !== runId) return;
  clearCurrentRun(screen);
  const next = screen.openTabs.value[0];
  if (next !== undefined) await selectRunTab(screen, next);
}
