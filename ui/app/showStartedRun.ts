// A run the screen just started (a send, a continue, an evolution) taking the
// run panel: its graph, nothing selected, no inspector. What the screen shows
// from then on is that run's own view state, so it is saved back to it.

import { leaveCompareMode, withTabFirst, type Screen } from "./screen";

export function showStartedRun(screen: Screen, runId: string): void {
  if (screen.currentRunId.value !== runId) {
    // The comparison, the pin filter and the tiles belonged to the run shown before.
    leaveCompareMode(screen);
    screen.pinFilter.value = false;
    screen.artifacts.value = [];
  }
  if (screen.liveView.value?.run_id !== runId) screen.liveView.value = null;
  screen.selectedArtifactId.value = null;
  screen.unstoredArtifact.value = null;
  screen.inspectorTaskId.value = null;
  screen.currentRunId.value = runId;
  screen.viewStateRunId = runId;
  screen.openTabs.value = withTabFirst(screen.openTabs.value, runId);
  screen.viewType.value = "dag";
}
