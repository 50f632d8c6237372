// The task operations the inspector offers on the current run: retry, reset to
// standby, reset downstream and a model pinned to one task. The core refuses, runs and stores; the page
// asks the reset-downstream question, keeps the artifact list in step with the
// core's answer and reloads the run's task states.

import { core } from "../foundation/native";
import { refreshCurrentRun } from "../app/refreshRuns";
import { showNotice, type Screen } from "../app/screen";
import type { ArtifactRecord } from "../app/types";

function currentRunId(screen: Screen): string {
  const runId = screen.currentRunId.value;
  if (!runId) throw new Error("Open a saved run first.");
  return runId;
}

/** Drops the deleted artifacts from the screen's list, unselecting a selected one. */
function dropArtifacts(screen: Screen, ids: readonly string[]): void {
  const gone = new Set(ids);
  screen.artifacts.value = screen.artifacts.value.filter((record) => !gone.has(record.id));
  if (screen.selectedArtifactId.value !== null && gone.has(screen.selectedArtifactId.value)) screen.selectedArtifactId.value = null;
}

/** Re-runs the task; its new artifact replaces the task's older ones on screen. */
export async function retryTask(screen: Screen, taskId: string): Promise<void> {
  const runId = currentRunId(screen);
  const { artifact, deletedArtifactIds } = await core<{ artifact: ArtifactRecord; deletedArtifactIds: string[] }>("runs.retryTask", { runId, taskId });
  dropArtifacts(screen, deletedArtifactIds);
  screen.artifacts.value = [artifact, ...screen.artifacts.value.filter((record) => record.id !== artifact.id && record.metadata.taskId !== taskId)];
  await refreshCurrentRun(screen);
}

/** Puts the task back to standby; its artifacts leave the screen. */
export async function resetTask(screen: Screen, taskId: string): Promise<void> {
  const runId = currentRunId(screen);
  const { deletedArtifactIds } = await core<{ deletedArtifactIds: string[] }>("runs.resetTask", { runId, taskId });
  dropArtifacts(screen, deletedArtifactIds);
  await refreshCurrentRun(screen);
}

type DownstreamCheck = { banner: string } | { taskIds: string[]; question: string };

/** Asks the core's question about the tasks downstream of the anchor, and only on yes resets them. */
export async function resetDownstream(
  screen: Screen,
  taskId: string,
  ask: (question: string) => boolean = (question) => window.confirm(question),
): Promise<void> {
  const runId = currentRunId(screen);
  const check = await core<DownstreamCheck>("runs.resetDownstreamCheck", { runId, taskId });
  if ("banner" in check) {
    screen.banner.value = { text: check.banner, apiKeyRequired: false };
    return;
  }
  if (!ask(check.question)) return;
  const { notice } = await core<{ notice: string }>("runs.resetDownstream", { runId, taskId });
  screen.artifacts.value = screen.artifacts.value.filter((record) => !check.taskIds.includes(record.metadata.taskId ?? ""));
  if (!screen.artifacts.value.some((record) => record.id === screen.selectedArtifactId.value)) screen.selectedArtifactId.value = null;
  showNotice(screen, notice);
  await refreshCurrentRun(screen);
}

/** Pins the model to the task for its next run, or with none clears the pin; the plan is read back. */
export async function changeTaskModel(screen: Screen, taskId: string, modelId: string | null): Promise<void> {
  const runId = currentRunId(screen);
  await core("runs.changeModel", modelId ? { runId, taskId, modelId } : { runId, taskId });
  await refreshCurrentRun(screen);
}
