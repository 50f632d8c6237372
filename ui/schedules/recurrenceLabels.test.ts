import { expect, test } from "vitest";
import { describeRecurrence, humanizeNextRun } from "./recurrenceLabels";
import type { Recurrence } from "./types";

test.each<[Recurrence, string]>([
  [{ kind: "interval", interval_ms: 300_000 }, "Every 5 min"],
  [{ kind: "interval", interval_ms: 7_200_000 }, "Every 2 hr"],
  [{ kind: "interval", interval_ms: 86_400_000 }, "Every 1 day"],
  [{ kind: "interval", interval_ms: 259_200_000 }, "Every 3 days"],
  [{ kind: "interval", interval_ms: 1_000 }, "Every 5 min"],
  [{ kind: "daily" }, "Daily · 09:00"],
  [{ kind: "weekly", days_of_week: [0, 6], time_of_day: "18:30" }, "Weekly · Sun, Sat 18:30"],
  [{ kind: "weekly", days_of_week: [] }, "Weekly · Mon 09:00"],
  [{ kind: "monthly", day_of_month: 31, time_of_day: "07:00" }, "Monthly · day 31 07:00"],
])("describeRecurrence(%j) reads %s", (rec, label) => {
  expect(describeRecurrence(rec, "UTC")).toBe(label);
});

test("a one-time recurrence names its date in the schedule's zone", () => {
  const label = describeRecurrence({ kind: "once", start_at: Date.UTC(2026, 5, 1, 12, 0) }, "Asia/Tokyo");
  expect(label.startsWith("Once · ")).toBe(true);
  expect(label).toContain("2026");
  expect(label).toMatch(/21:00|09:00\sPM/);
});

test.each([
  [-1, "overdue"],
  [7 * 60_000, "in 7 min"],
  [3 * 3_600_000, "in 3 hr"],
  [86_400_000, "in 1 day"],
  [5 * 86_400_000, "in 5 days"],
])("humanizeNextRun %d ms ahead reads %s", (ahead, label) => {
  const now = Date.UTC(2026, 0, 1);
  expect(humanizeNextRun(now + ahead, now)).toBe(label);
});
