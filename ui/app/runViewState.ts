// A run's view state (`uiState`): which artifact is open, the comparison and
// the pin filter, kept on the stored run and restored when the run is opened.

import { core } from "../foundation/native";
import type { Screen } from "./screen";
import type { ArtifactRecord, RunRecord, RunUiState } from "./types";

/** How long after the last change the view state is written. */
export const VIEW_STATE_SAVE_MS = 500;

/** The screen's view state of its current run. */
export function currentViewState(screen: Screen): RunUiState {
  const state: RunUiState = {};
  if (screen.selectedArtifactId.value !== null) state.selectedArtifactId = screen.selectedArtifactId.value;
  if (screen.compareSelection.value.length > 0) state.compareIds = [...screen.compareSelection.value];
  if (screen.pinFilter.value) state.pinFilterActive = true;
  return state;
}

/** Whether the run's driver still writes its record, so the view state waits. */
const stillWriting = (run: RunRecord) => run.status === "executing" || run.status === "planning";

/** Writes the current run's view state; a run in flight is left alone and a failure is ignored. */
export function saveViewState(screen: Screen): void {
  const run = screen.currentRun.value;
  // Until a run's stored state was read back, the screen's state is not its own and must not overwrite it.
  if (!run || stillWriting(run) || screen.viewStateRunId !== run.id) return;
  core("runs.saveUiState", { runId: run.id, uiState: currentViewState(screen) }).catch((error) =>
    console.warn("[App] saving the view state failed", error),
  );
}

/** Restores the stored view state of a run just opened with these artifacts. */
export function restoreViewState(screen: Screen, runId: string, stored: RunUiState | undefined, artifacts: readonly ArtifactRecord[]): void {
  screen.viewStateRunId = runId;
  const ids = new Set(artifacts.map((artifact) => artifact.id));
  const selected = stored?.selectedArtifactId;
  screen.selectedArtifactId.value = selected !== undefined && ids.has(selected) ? selected : null;
  const compare = (stored?.compareIds ?? []).filter((id) => ids.has(id));
  screen.compareMode.value = compare.length === 2;
  screen.compareSelection.value = compare.length === 2 ? compare : [];
  screen.pinFilter.value = stored?.pinFilterActive === true && artifacts.some((artifact) => artifact.metadata.pinned === true);
}
