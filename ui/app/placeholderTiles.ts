// How many tiles stand in for artifacts that have not landed while a run is busy.

import { parseRequestedCount } from "../planning/requestedCount";
import type { LiveRunView, RunRecord } from "./types";

export interface PlaceholderCounts {
  /** Task id and partial text of each streaming tile. */
  streaming: [string, string][];
  running: number;
  pending: number;
}

export function placeholderCounts(
  prompt: string,
  shown: number,
  run: RunRecord | null,
  live: LiveRunView | null,
): PlaceholderCounts {
  const streaming = live && run && live.run_id === run.id ? Object.entries(live.streamingArtifacts ?? {}) : [];
  const parsed = parseRequestedCount(prompt);
  const open = run?.tasks.filter((task) => task.status === "running" || task.status === "pending") ?? [];
  const expected =
    parsed !== null ? Math.max(0, parsed - shown) : open.length > 0 ? open.length : Math.max(0, 5 - shown);
  const placeholders = Math.max(0, expected - streaming.length);
  const runningTasks = run?.tasks.filter((task) => task.status === "running").length ?? 0;
  const running = placeholders === 0 ? 0 : Math.min(placeholders, Math.max(1, Math.min(runningTasks || 5, placeholders)));
  return { streaming, running, pending: placeholders - running };
}
