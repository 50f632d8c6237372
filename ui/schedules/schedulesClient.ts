// Typed calls of the core's schedule methods and its "schedules.changed" event.

import { core, onEvent } from "../foundation/native";
import type { Recurrence, ScheduleRecord, ScheduleReplay } from "./types";

export interface CreateScheduleInput {
  source_run_id: string;
  source_prompt: string;
  source_model_id?: string;
  name: string;
  timezone: string;
  recurrence: Recurrence;
  replay: ScheduleReplay;
  enabled: boolean;
}

export async function listSchedules(): Promise<ScheduleRecord[]> {
  return (await core<{ schedules: ScheduleRecord[] }>("schedules.list")).schedules;
}

export function createSchedule(input: CreateScheduleInput): Promise<ScheduleRecord> {
  return core<ScheduleRecord>("schedules.create", { ...input });
}

export function updateSchedule(scheduleId: string, changes: Partial<ScheduleRecord>): Promise<ScheduleRecord> {
  return core<ScheduleRecord>("schedules.update", { scheduleId, changes });
}

export function pauseSchedule(scheduleId: string): Promise<ScheduleRecord> {
  return core<ScheduleRecord>("schedules.pause", { scheduleId });
}

export function resumeSchedule(scheduleId: string): Promise<ScheduleRecord> {
  return core<ScheduleRecord>("schedules.resume", { scheduleId });
}

export function deleteSchedule(scheduleId: string): Promise<unknown> {
  return core("schedules.delete", { scheduleId });
}

export function runScheduleNow(scheduleId: string): Promise<{ scheduleId: string; runId: string | null }> {
  return core("schedules.runNow", { scheduleId });
}

/** The listener gets a fresh list now and after every change; the result unsubscribes. */
export function subscribeSchedules(listener: (schedules: ScheduleRecord[]) => void): () => void {
  const off = onEvent<{ schedules: ScheduleRecord[] }>("schedules.changed", (data) => listener(data.schedules));
  listSchedules()
    .then(listener)
    .catch((error) => console.error("[scheduler] listing the schedules failed", error));
  return off;
}
