import { readWithLanded } from "./landedArtifacts";
import { getRun } from "./runsClient";
import { restoreViewState } from "./runViewState";
import { leaveCompareMode, messageOf, upsertRun, withTabFirst, type Screen } from "./screen";
import type { RunRecord } from "./types";

/** Opens a run in the panel; its tab goes first when it is not open. */
export async function selectRunTab(screen: Screen, runId: string, record?: RunRecord): Promise<void> {
  if (screen.currentRunId.value === runId && !record) return;
  // A run shown anew keeps what the user is looking at; another run brings its own stored view state.
  const another = screen.currentRunId.value !== runId;
  if (another) {
    leaveCompareMode(screen);
    screen.viewStateRunId = null;
    screen.inspectorTaskId.value = null;
    screen.selectedArtifactId.value = null;
  }
  screen.currentRunId.value = runId;
  if (record) upsertRun(screen, record);
  if (!screen.openTabs.value.includes(runId)) screen.openTabs.value = withTabFirst(screen.openTabs.value, runId);
  if (screen.liveView.value?.run_id !== runId) screen.liveView.value = null;
  screen.artifacts.value = [];
  try {
    const { run, artifacts } = await readWithLanded(screen, runId, () => getRun(runId));
    if (screen.currentRunId.value !== runId) return;
    screen.artifacts.value = artifacts;
    if (run) upsertRun(screen, run);
    const shown = run ?? record;
    if (another) restoreViewState(screen, runId, shown?.uiState, artifacts);
  } catch (error) {
    if (screen.currentRunId.value !== runId) return;
    screen.banner.value = {
      text: "Couldn't open this run from storage: " + messageOf(error, "unknown error"),
      apiKeyRequired: false,
    };
  }
}
