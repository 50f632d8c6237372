// Typed calls of the core's run methods and the key-value store, and the run
// events the core pushes.

import { core, onEvent } from "../foundation/native";
import type {
  ArtifactRecord,
  RunControlState,
  RunNotice,
  RunPlanning,
  RunProgress,
  RunRecord,
  RunStatus,
  RunSummary,
  RunsState,
  SendOptions,
} from "./types";
import type { LiveUpdate } from "./liveViewChanges";

export function sendRun(prompt: string, options?: SendOptions): Promise<{ runId: string }> {
  return core<{ runId: string }>("runs.send", options ? { prompt, options } : { prompt });
}

/** Every stored run's summary, newest first. */
/** Every run's summary, newest first; with `runId`, that run's alone (none when it is gone). */
export function listRuns(runId?: string): Promise<RunSummary[]> {
  return runId === undefined ? core<RunSummary[]>("runs.list") : core<RunSummary[]>("runs.list", { runId });
}

export function getRun(runId: string): Promise<{ run: RunRecord | null; artifacts: ArtifactRecord[] }> {
  return core("runs.get", { runId });
}

export function deleteRun(runId: string): Promise<{ artifactsDeleted: number }> {
  return core("runs.delete", { runId });
}

export function cancelRun(runId: string): Promise<unknown> {
  return core("runs.cancel", { runId });
}

interface ControlSnapshot {
  paused: boolean;
  directives: { text: string }[];
}

function controlCall(method: string, params: Record<string, unknown>): Promise<RunControlState> {
  return core<ControlSnapshot>(method, params).then((snapshot) => ({
    paused: snapshot.paused,
    directives: snapshot.directives.map((directive) => directive.text),
  }));
}

export function pauseRun(runId: string): Promise<RunControlState> {
  return controlCall("runs.pause", { runId });
}

export function resumeRun(runId: string): Promise<RunControlState> {
  return controlCall("runs.resume", { runId });
}

export function steerRun(runId: string, text: string): Promise<RunControlState> {
  return controlCall("runs.steer", { runId, text });
}

/** Whether the run is paused and its active directives. */
export function runControl(runId: string): Promise<RunControlState> {
  return controlCall("runs.directives", { runId });
}

/** The notice about runs interrupted when the app last closed, or null. */
export function startupNotice(): Promise<string | null> {
  return core<{ text: string | null }>("runs.startupNotice").then((answer) => answer.text);
}

export function runsState(): Promise<RunsState> {
  return core<RunsState>("runs.state");
}

/** A stored setting, or null when absent. */
export function kvGet(key: string): Promise<string | null> {
  return core<string | null>("kv.get", { key });
}

export function kvSet(key: string, value: string): Promise<unknown> {
  return core("kv.set", { key, value });
}

export interface RunEventHandlers {
  /** `planning` null: the run's plan is made (or given up). */
  planning(runId: string, planning: RunPlanning | null): void;
  /** A run's live view: whole, or the changes since the event before. */
  live(runId: string, update: LiveUpdate): void;
  /** Records a running run just stored, as stored. */
  stored(runId: string, artifacts: ArtifactRecord[]): void;
  progress(runId: string, progress: RunProgress): void;
  updated(runId: string, status: RunStatus): void;
  notice(notice: RunNotice): void;
}

/** Subscribes to the six run events; returns the unsubscribe function. */
export function subscribeRunEvents(handlers: RunEventHandlers): () => void {
  const offs = [
    onEvent<{ runId: string; planning: boolean; waitingOnModel: boolean }>("runs.planning", (d) =>
      handlers.planning(d.runId, d.planning ? { runId: d.runId, waitingOnModel: d.waitingOnModel } : null),
    ),
    onEvent<{ runId: string } & LiveUpdate>("runs.live", ({ runId, ...update }) => handlers.live(runId, update)),
    onEvent<{ runId: string; artifacts: ArtifactRecord[] }>("runs.artifacts", (d) => handlers.stored(d.runId, d.artifacts)),
    onEvent<{ runId: string; progress: RunProgress }>("runs.progress", (d) => handlers.progress(d.runId, d.progress)),
    onEvent<{ runId: string; status: RunStatus }>("runs.updated", (d) => handlers.updated(d.runId, d.status)),
    onEvent<RunNotice>("runs.notice", (d) => handlers.notice(d)),
  ];
  return () => offs.forEach((off) => off());
}
