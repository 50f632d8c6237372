// The Local Models tab's pure helpers: sizes, the texts of the load control,
// and which failures offer force-loading.

import type { LocalModelEntry } from "./localCatalogue";

/** Below 1,024 MB as whole MB, else GB with two decimals; "0 MB" without a size. */
export function formatModelSize(mb: number | undefined): string {
  if (!mb || mb <= 0) return "0 MB";
  return mb < 1024 ? `${Math.round(mb)} MB` : `${(mb / 1024).toFixed(2)} GB`;
}

export const FORCE_LOAD_MARKS = ["gpu memory", "vram", "shader-f16", "webgpu", "adapter", "force-load"];

export function offersForceLoad(message: string): boolean {
  const lower = message.toLowerCase();
  return FORCE_LOAD_MARKS.some((mark) => lower.includes(mark));
}

export function downloadButtonText(entry: LocalModelEntry): string {
  return entry.downloadMB > 0 ? `Download & Load Model (${entry.downloadMB} MB)` : "Download & Load Model";
}

export function downloadQuestionBody(entry: LocalModelEntry): string {
  return entry.downloadMB > 0 ? `This will download about ${entry.downloadMB} MB to run the model locally.` : "This will download the model to run it locally.";
}

export const DELETE_WARNING =
  "WARNING: this browser library cannot delete a single model's IndexedDB shards, so this wipes ALL local model caches. Every downloaded local model will need to be re-downloaded.";
export const CLEAR_ALL_BODY = "This wipes every downloaded local model from this browser. They will need to be re-downloaded before they can run again.";
export const PREFIX_WARNING = "WebLLM only reads the new IndexedDB names after reload. Models cached under the old prefix must be re-downloaded.";
export const SHADER_F16_HINT =
  "This q4f16 model needs the WebGPU shader-f16 feature. If your GPU/driver doesn't report it, use force-load or pick a q4f32 model.";

/** Whether the page's user agent counts as a supported browser. */
export function browserSupported(userAgent: string): boolean {
  return /chrome|edge|safari/i.test(userAgent);
}
