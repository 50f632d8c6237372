// The mission dialog's state: open or not, and the record it shows.

import { signal } from "@preact/signals";
import type { MissionRecord } from "./types";

export const missionDialogOpen = signal(false);
export const shownMission = signal<MissionRecord | null>(null);

/** Follows the core's mission records; a finished mission opens the dialog. */
export function followMission(mission: MissionRecord): void {
  shownMission.value = mission;
  if (mission.status !== "running") missionDialogOpen.value = true;
}
