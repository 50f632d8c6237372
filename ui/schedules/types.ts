// Mirror types of the core's schedule records (snake_case, as stored).

export type RecurrenceKind = "once" | "interval" | "daily" | "weekly" | "monthly";

export interface Recurrence {
  kind: RecurrenceKind;
  start_at?: number;
  interval_ms?: number;
  time_of_day?: string;
  days_of_week?: number[];
  day_of_month?: number;
  end_at?: number;
  max_runs?: number;
}

export type ReplayStrategy = "current_routing" | "original" | "auto";
export type ConflictPolicy = "skip_if_running" | "queue" | "replace";
export type CatchupPolicy = "skip" | "run_latest" | "run_all";

export interface ScheduleReplay {
  strategy: ReplayStrategy;
  conflict_policy: ConflictPolicy;
  notify: boolean;
  catchup_policy?: CatchupPolicy;
}

export interface ScheduleRecord {
  schedule_id: string;
  source_run_id: string;
  source_prompt: string;
  source_model_id?: string;
  name: string;
  enabled: boolean;
  status: "enabled" | "paused" | "ended";
  created_at: number;
  updated_at: number;
  timezone: string;
  recurrence: Recurrence;
  replay: ScheduleReplay;
  next_run_at: number;
  run_count: number;
  last_run_at?: number;
  last_run_id?: string;
  last_status?: string;
  /** Why the last fire failed, beside `last_status` "error". */
  last_error?: string;
  queued_occurrences?: number[];
}

/** What the editor is opened with: a saved run to schedule, or a schedule to edit. */
export interface ScheduleSeed {
  runId: string;
  prompt: string;
  modelId?: string;
  name?: string;
}
