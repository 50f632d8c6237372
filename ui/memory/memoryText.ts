// The memory panel's texts and list rules. Pure.

import type { AuditEntry, MemoryRecord } from "./types";

export const EMPTY_STORE_TEXT = "No memories yet. They accumulate from corrections, refines, and explicit captures.";
export const EMPTY_FILTER_TEXT = "No memories match this filter.";
export const MEMORY_TYPES = ["general", "preference", "factual", "personal"] as const;

const plural = (n: number, one: string, many: string) => n + (n === 1 ? one : many);

export const countLine = (shown: number, filtered: boolean) => plural(shown, " memory", " memories") + (filtered ? " · filtered" : "");

export const sleepDoneText = (r: { promoted: number; archived: number; synthesized: number }) =>
  "Sleep cycle complete: promoted " + r.promoted + ", archived " + r.archived + ", synthesized " + r.synthesized + ".";

export const restoredText = (n: number) => "Restored " + plural(n, " memory", " memories") + " from backup.";
export const prunedText = (n: number) => "Pruned " + plural(n, " entry", " entries") + ".";
export const dreamStatus = (pending: number, clusters: number) =>
  pending + " pending · " + clusters + " cluster" + (clusters === 1 ? "" : "s") + " scanned";
export const derivedText = (n: number) => "derived from " + plural(n, " memory", " memories");
export const deleteQuestion = (content: string) => 'Delete this memory?\n\n"' + content.slice(0, 80) + '"';

/** The memories of the layer whose content, domain, a tag or an entity name holds the filter, newest access first. */
export function filterMemories(memories: MemoryRecord[], filter: string, layer: string): MemoryRecord[] {
  const needle = filter.trim().toLowerCase();
  const holds = (text: string | undefined) => (text ?? "").toLowerCase().includes(needle);
  return memories
    .filter((m) => layer === "all" || m.layer === layer)
    .filter((m) => needle === "" || holds(m.content) || holds(m.domain) || m.tags.some(holds) || (m.entities ?? []).some((e) => holds(e.name)))
    .sort((a, b) => b.lastAccessed - a.lastAccessed);
}

/** The line under a memory: layer, type, domain, entities, accesses, confidence and its mention token. */
export function memoryMeta(m: MemoryRecord): string {
  const parts = [m.layer.replace("_", " "), m.type];
  if (m.domain) parts.push("· " + m.domain);
  const names = (m.entities ?? []).slice(0, 3).map((e) => e.name);
  if (names.length > 0) parts.push("· " + names.join(", "));
  parts.push("· " + m.accessCount + "× accessed");
  if (typeof m.confidence === "number") parts.push("· conf " + Math.round(m.confidence * 100) + "%");
  parts.push("· @memory:" + m.id);
  return parts.join(" ");
}

export function promoteTarget(layer: string): string | null {
  if (layer === "short_term") return "working";
  if (layer === "working") return "long_term";
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The ledger line: local time on a 24-hour clock, action, actor, memory and the state it names. */
export function ledgerLine(entry: AuditEntry): string {
  const d = new Date(entry.timestamp);
  const when = d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " + two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
  const state = entry.newState !== undefined ? " → " + entry.newState.slice(0, 60) : entry.previousState !== undefined ? " ← " + entry.previousState.slice(0, 60) : "";
  return when + " " + entry.action + " " + entry.actor + " " + entry.memoryId + state;
}
