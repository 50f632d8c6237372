// The Local Models tab's pure helpers: sizes, the texts of the load control
// and the questions, and the model recommended for this machine.

import type { LocalModelEntry } from "./localCatalogue";

/** Below 1,024 MB as whole MB, else GB with two decimals; "0 MB" without a size. */
export function formatModelSize(mb: number | undefined): string {
  if (!mb || mb <= 0) return "0 MB";
  return mb < 1024 ? `${Math.round(mb)} MB` : `${(mb / 1024).toFixed(2)} GB`;
}

/** The size a card shows: the files fetched when known, else the catalogue's figure, marked as an estimate. */
export function sizeText(entry: LocalModelEntry, fetchedBytes: number | null): string {
  if (fetchedBytes !== null) return formatModelSize(fetchedBytes / 1_048_576);
  return entry.downloadMB > 0 ? `about ${formatModelSize(entry.downloadMB)}` : "0 MB";
}

export function downloadButtonText(entry: LocalModelEntry): string {
  return entry.downloadMB > 0 ? `Download & Load Model (about ${entry.downloadMB} MB)` : "Download & Load Model";
}

export function downloadQuestionBody(entry: LocalModelEntry): string {
  return entry.downloadMB > 0 ? `This will download about ${entry.downloadMB} MB to run the model locally.` : "This will download the model to run it locally.";
}

export const DELETE_NOTE = "Its downloaded files are removed from this machine; other local models stay. It will need to be downloaded again before it can run.";
export const CLEAR_ALL_BODY = "This wipes every downloaded local model from this machine. They will need to be downloaded again before they can run.";
export const PREFIX_WARNING = "The engine reads the new cache names only after a reload. Models kept under the old prefix must be downloaded again.";

/** What the machine offers the CPU engine; memory is unknown where the web view does not say. */
export interface MachineFigures {
  cores: number;
  memoryGB: number | null;
}

/**
 * The local model that runs well on a CPU with these figures: a 3B coder with
 * 8 cores and 16 GB (or memory unknown), the 1.5B workhorse with 4 cores and
 * 8 GB; below that none.
 */
export function recommendedLocalModel(machine: MachineFigures): string | null {
  const memoryAtLeast = (gb: number) => machine.memoryGB === null || machine.memoryGB >= gb;
  if (machine.cores >= 8 && memoryAtLeast(16)) return "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC";
  if (machine.cores >= 4 && memoryAtLeast(8)) return "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
  return null;
}

/** Whether the page's user agent counts as a supported browser. */
export function browserSupported(userAgent: string): boolean {
  return /chrome|edge|safari/i.test(userAgent);
}
