// The one-line labels of a recurrence and of a next fire time, as the
// schedule views show them.

import type { Recurrence } from "./types";

const MIN_INTERVAL_MS = 300_000;
const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/** A fire time in a zone with the user's locale; the platform's own text when formatting fails. */
export function formatFireTime(at: number, timeZone?: string): string {
  try {
    return new Intl.DateTimeFormat(undefined, {
      timeZone,
      year: "numeric",
      month: "short",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    }).format(new Date(at));
  } catch {
    return new Date(at).toLocaleString();
  }
}

export function describeRecurrence(rec: Recurrence, timeZone: string): string {
  const time = rec.time_of_day ?? "09:00";
  switch (rec.kind) {
    case "once":
      return "Once · " + formatFireTime(rec.start_at ?? 0, timeZone);
    case "daily":
      return "Daily · " + time;
    case "weekly": {
      const days = rec.days_of_week && rec.days_of_week.length > 0 ? rec.days_of_week : null;
      const names = days ? days.map((d) => DAY_NAMES[((d % 7) + 7) % 7]).join(", ") : "Mon";
      return "Weekly · " + names + " " + time;
    }
    case "monthly":
      return "Monthly · day " + (rec.day_of_month ?? 1) + " " + time;
    case "interval": {
      const interval = rec.interval_ms !== undefined && rec.interval_ms >= MIN_INTERVAL_MS ? rec.interval_ms : MIN_INTERVAL_MS;
      const minutes = Math.round(interval / 60_000);
      if (minutes < 60) return "Every " + minutes + " min";
      if (minutes < 1440) return "Every " + Math.round(minutes / 60) + " hr";
      const days = Math.round(minutes / 1440);
      return "Every " + days + " day" + (days === 1 ? "" : "s");
    }
  }
}

export function humanizeNextRun(at: number, now: number = Date.now()): string {
  const diff = at - now;
  if (diff < 0) return "overdue";
  const minutes = Math.round(diff / 60_000);
  if (minutes < 60) return "in " + minutes + " min";
  const hours = Math.round(diff / 3_600_000);
  if (hours < 24) return "in " + hours + " hr";
  const days = Math.round(diff / 86_400_000);
  if (days < 14) return "in " + days + " day" + (days === 1 ? "" : "s");
  return formatFireTime(at);
}
