// The name under a tile. A task's artifact is named after its task id when
// the id follows no known pattern ("Agent: " + the id, which for a planned or
// spawned task holds a generated slug); the tile shows that task's title from
// the plan instead, the name the person saw in the plan and the graph.

import type { ArtifactRecord, Plan } from "../app/types";

const FALLBACK_PREFIX = "Agent: ";

/** Task id → title over the given plans; a later plan's title wins. */
export function taskTitles(...plans: (Plan | null | undefined)[]): Map<string, string> {
  const titles = new Map<string, string>();
  for (const plan of plans)
    for (const task of plan?.tasks ?? []) {
      const title = task.title?.trim();
      if (title && title !== task.task_id) titles.set(task.task_id, title);
    }
  return titles;
}

/** The artifact's stored name, or its task's title when the name is only the task id. */
export function tileName(artifact: ArtifactRecord, titles: ReadonlyMap<string, string>): string {
  const taskId = artifact.metadata?.taskId;
  if (typeof taskId !== "string" || artifact.name !== FALLBACK_PREFIX + taskId) return artifact.name;
  return titles.get(taskId) ?? artifact.name;
}
