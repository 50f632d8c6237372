// The list of scheduled runs: filters, order and the texts of its title, rows and empty state.

import type { ScheduleRecord } from "./types";

export type ScheduleFilter = "all" | "enabled" | "paused" | "ended";
export const FILTERS: ScheduleFilter[] = ["all", "enabled", "paused", "ended"];
export const ALREADY_IN_FLIGHT = "A run is already in flight — the schedule did not fire.";

const plural = (count: number, word: string) => count + " " + word + (count === 1 ? "" : "s");

export function visibleSchedules(all: ScheduleRecord[], filter: ScheduleFilter): ScheduleRecord[] {
  const shown = filter === "all" ? all : all.filter((s) => s.status === filter);
  const key = (s: ScheduleRecord) => (s.next_run_at > 0 ? s.next_run_at : Number.POSITIVE_INFINITY);
  return [...shown].sort((a, b) => key(a) - key(b));
}

export function listTitle(shown: number, count: number, filter: ScheduleFilter): string {
  return filter === "all" ? plural(count, "schedule") : shown + " of " + plural(count, "schedule");
}

export function emptyText(filter: ScheduleFilter): string {
  return "No schedules" + (filter === "all" ? "" : ` in "${filter}"`) + " yet. Open a saved run and click the schedule icon to create one.";
}

export function runCountText(count: number): string | null {
  return count > 0 ? plural(count, "run") : null;
}
