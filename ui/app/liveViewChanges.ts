// A run's live view as the core sends it: the whole view once, then only
// what changed since the event before.

import type { Artifact, LiveRunView, Plan, TaskState } from "./types";

export interface LiveViewChanges {
  plan?: Plan;
  taskStates?: Record<string, TaskState>;
  blackboard?: Record<string, Artifact>;
  blackboardRemoved?: string[];
  /** Task id → text streamed since the event before. */
  streamAppend?: Record<string, string>;
  /** Task id → the whole text streamed so far. */
  streamSet?: Record<string, string>;
  streamEnded?: string[];
}

/** One "runs.live" event: a whole view, or the changes to the view before. */
export type LiveUpdate = { view: LiveRunView; changes?: undefined } | { view?: undefined; changes: LiveViewChanges };

function without<T>(record: Record<string, T>, keys: readonly string[] | undefined): Record<string, T> {
  if (!keys?.length) return record;
  const kept = { ...record };
  for (const key of keys) delete kept[key];
  return kept;
}

/** The view after `changes`; `view` itself is left as it was. */
export function applyLiveChanges(view: LiveRunView, changes: LiveViewChanges): LiveRunView {
  const next: LiveRunView = {
    ...view,
    plan: changes.plan ?? view.plan,
    taskStates: changes.taskStates ? { ...view.taskStates, ...changes.taskStates } : view.taskStates,
    blackboard: without(changes.blackboard ? { ...view.blackboard, ...changes.blackboard } : view.blackboard, changes.blackboardRemoved),
  };
  const { streamAppend, streamSet, streamEnded } = changes;
  if (streamAppend || streamSet || streamEnded) {
    const streams = { ...(view.streamingArtifacts ?? {}) };
    for (const [taskId, text] of Object.entries(streamAppend ?? {})) streams[taskId] = (streams[taskId] ?? "") + text;
    Object.assign(streams, streamSet);
    const left = without(streams, streamEnded);
    if (Object.keys(left).length > 0) next.streamingArtifacts = left;
    else delete next.streamingArtifacts;
  }
  return next;
}

/** The view an update leads to, or null when it holds changes but no view came before. */
export function nextLiveView(before: LiveRunView | undefined, update: LiveUpdate): LiveRunView | null {
  if (update.view) return update.view;
  return before ? applyLiveChanges(before, update.changes) : null;
}
