// Which schedule view is open: the list, and the editor on top of it (seeded
// with a saved run, or editing a schedule).

import { signal } from "@preact/signals";
import type { ScheduleRecord, ScheduleSeed } from "./types";

export const scheduleListOpen = signal(false);
export const scheduleEditor = signal<{ seed?: ScheduleSeed; record?: ScheduleRecord } | null>(null);

/** The schedule action of a saved run. */
export function scheduleRun(seed: ScheduleSeed): void {
  scheduleEditor.value = { seed };
}
