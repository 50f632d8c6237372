// The phone's history of sent requests in the browser's key-value storage:
// newest first, at most 100. A missing or damaged value reads as empty and a
// failed write is ignored, so the history never stops a send.

import type { HistoryEntry } from "./types";

export const HISTORY_KEY = "kestrivel-remote-history";
export const HISTORY_LIMIT = 100;

function isEntry(value: unknown): value is HistoryEntry {
  if (value === null || typeof value !== "object") return false;
  const entry = value as Record<string, unknown>;
  return typeof entry.prompt === "string" && typeof entry.at === "number" && Number.isFinite(entry.at);
}

export function loadHistory(storage: Storage | null): HistoryEntry[] {
  try {
    const value: unknown = JSON.parse(storage?.getItem(HISTORY_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter(isEntry) : [];
  } catch {
    return [];
  }
}

export function saveHistory(storage: Storage | null, entries: HistoryEntry[]): void {
  try {
    storage?.setItem(HISTORY_KEY, JSON.stringify(entries.slice(0, HISTORY_LIMIT)));
  } catch {
    // a full or refused storage leaves the history as it was
  }
}

/** Puts a sent prompt first and saves; answers the saved list. */
export function addToHistory(storage: Storage | null, entry: HistoryEntry): HistoryEntry[] {
  const entries = [entry, ...loadHistory(storage)].slice(0, HISTORY_LIMIT);
  saveHistory(storage, entries);
  return entries;
}

export type HistoryGroup = { title: "Today" | "Yesterday" | "Earlier"; entries: HistoryEntry[] };

/** The entries by the local calendar day of `at`, newest first, empty groups left out. */
export function groupHistory(entries: HistoryEntry[], now: Date): HistoryGroup[] {
  const startOfDay = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const today = startOfDay(now);
  const yesterday = startOfDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups: HistoryGroup[] = [
    { title: "Today", entries: [] },
    { title: "Yesterday", entries: [] },
    { title: "Earlier", entries: [] },
  ];
  for (const entry of [...entries].sort((a, b) => b.at - a.at)) {
    const day = startOfDay(new Date(entry.at));
    groups[day >= today ? 0 : day >= yesterday ? 1 : 2]!.entries.push(entry);
  }
  return groups.filter((group) => group.entries.length > 0);
}
