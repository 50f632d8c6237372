// The schedule editor's form: its starting values, the recurrence it builds,
// and the first rule it breaks. Pure; the editor view renders it.

import type { CatchupPolicy, ConflictPolicy, Recurrence, RecurrenceKind, ReplayStrategy, ScheduleRecord, ScheduleSeed } from "./types";

export type IntervalUnit = "min" | "hr" | "day";

export const UNIT_MS: Record<IntervalUnit, number> = { min: 60_000, hr: 3_600_000, day: 86_400_000 };
const MIN_INTERVAL_MS = 300_000;
/** The longest interval the core accepts: 3,650 days. */
const MAX_INTERVAL_MS = 3_650 * 86_400_000;

export interface EditorForm {
  name: string;
  kind: RecurrenceKind;
  /** Local date-time text of a one-time run ("YYYY-MM-DDTHH:mm"). */
  runAt: string;
  timeOfDay: string;
  daysOfWeek: number[];
  dayOfMonth: number;
  every: number;
  unit: IntervalUnit;
  timezone: string;
  endOn: boolean;
  endAt: string;
  maxRunsOn: boolean;
  maxRuns: number;
  strategy: ReplayStrategy;
  conflictPolicy: ConflictPolicy;
  catchupPolicy: CatchupPolicy;
  notify: boolean;
  enabled: boolean;
}

/** A local date-time text for a date-time field. */
export function localInput(at: number): string {
  const d = new Date(at);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function userZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** How an edited interval is shown: in days, else hours, else minutes (at least 5). */
export function intervalParts(ms: number): { every: number; unit: IntervalUnit } {
  if (ms % UNIT_MS.day === 0) return { every: ms / UNIT_MS.day, unit: "day" };
  if (ms % UNIT_MS.hr === 0) return { every: ms / UNIT_MS.hr, unit: "hr" };
  return { every: Math.max(5, Math.round(ms / UNIT_MS.min)), unit: "min" };
}

export function newForm(seed: ScheduleSeed, now: number): EditorForm {
  return {
    name: (seed.name || seed.prompt).slice(0, 80),
    kind: "weekly",
    runAt: localInput(now + 60 * 60_000),
    timeOfDay: "09:00",
    daysOfWeek: [1],
    dayOfMonth: 1,
    every: 1,
    unit: "hr",
    timezone: userZone(),
    endOn: false,
    endAt: localInput(now + 30 * 86_400_000),
    maxRunsOn: false,
    maxRuns: 10,
    strategy: "current_routing",
    conflictPolicy: "skip_if_running",
    catchupPolicy: "skip",
    notify: true,
    enabled: true,
  };
}

export function formOf(record: ScheduleRecord, now: number): EditorForm {
  const rec = record.recurrence;
  const interval = intervalParts(rec.interval_ms ?? 3_600_000);
  return {
    name: record.name,
    kind: rec.kind,
    runAt: localInput(rec.kind === "once" && rec.start_at ? rec.start_at : now + 60 * 60_000),
    timeOfDay: rec.time_of_day ?? "09:00",
    daysOfWeek: rec.days_of_week ?? [1],
    dayOfMonth: rec.day_of_month ?? 1,
    every: interval.every,
    unit: interval.unit,
    timezone: record.timezone,
    endOn: rec.end_at !== undefined,
    endAt: localInput(rec.end_at ?? now + 30 * 86_400_000),
    maxRunsOn: rec.max_runs !== undefined,
    maxRuns: rec.max_runs ?? 10,
    strategy: record.replay.strategy,
    conflictPolicy: record.replay.conflict_policy,
    catchupPolicy: record.replay.catchup_policy ?? "skip",
    notify: record.replay.notify,
    enabled: record.enabled,
  };
}

/** The day of month as the field keeps it on leaving: floored and clamped, invalid → 1. */
export function clampDayOfMonth(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(31, Math.max(1, Math.floor(value)));
}

export function isValidZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat(undefined, { timeZone: zone });
    return zone.trim() !== "";
  } catch {
    return false;
  }
}

export function buildRecurrence(form: EditorForm, now: number): Recurrence {
  const rec: Recurrence = { kind: form.kind, start_at: form.kind === "once" ? new Date(form.runAt).getTime() : now };
  if (form.endOn) rec.end_at = new Date(form.endAt).getTime();
  if (form.maxRunsOn) rec.max_runs = Math.max(1, Math.floor(form.maxRuns));
  if (form.kind === "daily" || form.kind === "weekly" || form.kind === "monthly") rec.time_of_day = form.timeOfDay;
  if (form.kind === "weekly") rec.days_of_week = [...form.daysOfWeek].sort((a, b) => a - b);
  if (form.kind === "monthly") rec.day_of_month = form.dayOfMonth;
  if (form.kind === "interval") rec.interval_ms = Math.max(MIN_INTERVAL_MS, Math.floor(form.every) * UNIT_MS[form.unit]);
  return rec;
}

/** The first rule the form breaks, or null. */
export function validationError(form: EditorForm, isNew: boolean, now: number): string | null {
  if (form.kind === "once") {
    const at = new Date(form.runAt).getTime();
    if (!Number.isFinite(at)) return "Pick a valid date and time for the one-time run.";
    if (isNew && at < now - 60_000) return "That one-time run is in the past — pick a future time.";
  }
  if (form.kind === "weekly" && form.daysOfWeek.length === 0) return "Pick at least one day of the week.";
  if (form.kind === "monthly" && (form.dayOfMonth < 1 || form.dayOfMonth > 31)) return "Day of month must be between 1 and 31.";
  if (form.kind === "interval" && !(form.every >= 1)) return "Interval must be at least 1 (minimum cadence is 5 minutes).";
  // Past the bound (or past what a number holds, Infinity) the interval is refused, never stored as another.
  if (form.kind === "interval" && !(Math.floor(form.every) * UNIT_MS[form.unit] <= MAX_INTERVAL_MS))
    return `The interval must be at most 3650 days (${MAX_INTERVAL_MS} ms).`;
  if (form.endOn && !Number.isFinite(new Date(form.endAt).getTime())) return 'Pick a valid "End by" date, or untick it.';
  if (!isValidZone(form.timezone)) return `"${form.timezone}" is not a valid time zone — use an IANA name like America/New_York.`;
  return null;
}

/** Adds or removes a day, keeping the days sorted. */
export function toggleDay(days: number[], day: number): number[] {
  return (days.includes(day) ? days.filter((d) => d !== day) : [...days, day]).sort((a, b) => a - b);
}
