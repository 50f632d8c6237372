import { expect, test } from "vitest";
import { buildRecurrence, clampDayOfMonth, intervalParts, localInput, newForm, toggleDay, validationError, type EditorForm } from "./scheduleEditorModel";

const now = new Date(2026, 5, 1, 12, 0).getTime();
const seed = { runId: "r1", prompt: "Summarise this week's papers on battery chemistry" };

function form(changes: Partial<EditorForm>): EditorForm {
  return { ...newForm(seed, now), timezone: "UTC", ...changes };
}

test("a new schedule starts weekly on Monday at 09:00 with the seed's prompt as its name", () => {
  const f = newForm(seed, now);
  expect(f.kind).toBe("weekly");
  expect(f.daysOfWeek).toEqual([1]);
  expect(f.timeOfDay).toBe("09:00");
  expect(f.name).toBe(seed.prompt);
  expect(f.runAt).toBe(localInput(now + 3_600_000));
});

test.each([
  ["once in the past", { kind: "once", runAt: localInput(now - 120_000) }, "That one-time run is in the past — pick a future time."],
  ["once unparsable", { kind: "once", runAt: "soon" }, "Pick a valid date and time for the one-time run."],
  ["weekly without days", { kind: "weekly", daysOfWeek: [] }, "Pick at least one day of the week."],
  ["monthly day 32", { kind: "monthly", dayOfMonth: 32 }, "Day of month must be between 1 and 31."],
  ["interval zero", { kind: "interval", every: 0 }, "Interval must be at least 1 (minimum cadence is 5 minutes)."],
  ["interval of 3651 days", { kind: "interval", every: 3651, unit: "day" }, "The interval must be at most 3650 days (315360000000 ms)."],
  ["interval past what a number holds", { kind: "interval", every: 1e308, unit: "day" }, "The interval must be at most 3650 days (315360000000 ms)."],
  ["interval of 3650 days", { kind: "interval", every: 3650, unit: "day" }, null],
  ["end date invalid", { endOn: true, endAt: "never" }, 'Pick a valid "End by" date, or untick it.'],
  ["zone unknown", { timezone: "Mars/Olympus" }, '"Mars/Olympus" is not a valid time zone — use an IANA name like America/New_York.'],
  ["valid weekly", { kind: "weekly" }, null],
] as const)("%s", (_name, changes, message) => {
  expect(validationError(form(changes as Partial<EditorForm>), true, now)).toBe(message);
});

test("the recurrence built raises a short interval to five minutes and keeps days sorted", () => {
  expect(buildRecurrence(form({ kind: "interval", every: 2, unit: "min" }), now)).toEqual({ kind: "interval", start_at: now, interval_ms: 300_000 });
  expect(buildRecurrence(form({ kind: "weekly", daysOfWeek: toggleDay([5], 0), maxRunsOn: true, maxRuns: 2.7 }), now)).toEqual({
    kind: "weekly",
    start_at: now,
    max_runs: 2,
    time_of_day: "09:00",
    days_of_week: [0, 5],
  });
});

test.each([
  [172_800_000, { every: 2, unit: "day" }],
  [7_200_000, { every: 2, unit: "hr" }],
  [5_400_000, { every: 90, unit: "min" }],
  [60_000, { every: 5, unit: "min" }],
])("an interval of %d ms is shown as %j", (ms, parts) => {
  expect(intervalParts(ms)).toEqual(parts);
});

test.each([
  [0, 1],
  [31.9, 31],
  [45, 31],
  [Number.NaN, 1],
])("day of month %d is kept as %d", (value, kept) => {
  expect(clampDayOfMonth(value)).toBe(kept);
});
