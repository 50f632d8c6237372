// Opening a task's artifact from the inspector in the artifact viewer: the
// stored record when the screen has it, else the live blackboard's artifact
// through a record that is shown but never stored.

import type { Screen } from "../app/screen";
import type { Artifact, ArtifactRecord, Blackboard } from "../app/types";

/** "Variant 3" for "task-variant-003", "Final Consolidated Run" for the merge, else "Agent: " + the task id. */
export function unstoredArtifactName(taskId: string): string {
  if (taskId.startsWith("task-variant-")) {
    const tail = taskId.slice(taskId.lastIndexOf("-") + 1);
    return "Variant " + (/^\d+$/.test(tail) ? String(Number(tail)) : tail);
  }
  if (taskId === "system-merge") return "Final Consolidated Run";
  return "Agent: " + taskId;
}

function unstoredRecord(screen: Screen, artifact: Artifact): ArtifactRecord {
  const run = screen.currentRun.value;
  const time = artifact.timestamp ?? Date.now();
  const isFinal = artifact.task_id === "system-merge";
  return {
    id: artifact.id,
    name: unstoredArtifactName(artifact.task_id),
    type: artifact.kind,
    content: artifact.content,
    createdAt: time,
    updatedAt: time,
    version: 1,
    prompt: run?.prompt ?? "",
    score: 0.85,
    metadata: { runId: run?.id ?? screen.liveView.value?.run_id ?? "", taskId: artifact.task_id, ...(isFinal ? { isFinal: true } : {}) },
  };
}

/** Selects the artifact of that id for the viewer and closes the inspector. */
export function openInspectedArtifact(screen: Screen, blackboard: Blackboard, artifactId: string): void {
  const stored = screen.artifacts.value.find((record) => record.id === artifactId);
  const live = stored ? undefined : Object.values(blackboard).find((artifact) => artifact.id === artifactId);
  if (stored) {
    screen.unstoredArtifact.value = null;
    screen.selectedArtifactId.value = stored.id;
  } else if (live) {
    screen.unstoredArtifact.value = unstoredRecord(screen, live);
    screen.selectedArtifactId.value = live.id;
  }
  screen.inspectorTaskId.value = null;
}
