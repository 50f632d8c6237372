// The files attached in the composer: read as Base64 when attached, sent with
// the next run and then cleared. Files larger than the cap together are refused
// with a notice and none of that pick is kept. Files attached by the button or
// a drop are offered to memory's document mining (the core keeps the text
// documents among them), without waiting for it.

import { core } from "../foundation/native";
import type { ComposerAttachment } from "./types";
import { showNotice, type Screen } from "./screen";

/** The most bytes the files sent with one run may carry together (the core refuses more). */
export const MAX_ATTACHMENT_BYTES = 25 * 1024 * 1024;
export const ATTACHMENTS_TOO_LARGE = "The attached files are larger than 25 MB together; attach fewer or smaller files.";

export function base64Of(bytes: Uint8Array): string {
  let text = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) text += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(text);
}

function bytesOf(file: File): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(new Error("The file " + file.name + " could not be read."));
    reader.readAsArrayBuffer(file);
  });
}

/** Gives the files to memory's document mining; a failure is logged. */
export function mineAttachedDocuments(files: ComposerAttachment[]): void {
  if (files.length === 0) return;
  core("memory.mineDocuments", { files: files.map(({ name, mimeType, data }) => ({ name, mimeType, data })) }).catch((error) =>
    console.warn("[R-UDU document mining] skipped " + files.map((file) => file.name).join(", "), error),
  );
}

/** Adds the picked files; a pick that would pass the cap is refused whole. A file of the name and size of
 *  one attached already is not mined again; `mine` false (an import) mines none. */
export async function attachFiles(screen: Screen, files: readonly File[], { mine = true }: { mine?: boolean } = {}): Promise<void> {
  const held = screen.attachments.value;
  const total = [...held, ...files].reduce((sum, file) => sum + file.size, 0);
  if (total > MAX_ATTACHMENT_BYTES) {
    showNotice(screen, ATTACHMENTS_TOO_LARGE);
    return;
  }
  const read: ComposerAttachment[] = [];
  for (const file of files) {
    const bytes = await bytesOf(file);
    read.push({ name: file.name, mimeType: file.type || "application/octet-stream", size: bytes.length, data: base64Of(bytes) });
  }
  screen.attachments.value = [...screen.attachments.value.filter((a) => !read.some((r) => r.name === a.name)), ...read];
  if (mine) mineAttachedDocuments(read.filter((file) => !held.some((h) => h.name === file.name && h.size === file.size)));
}

/** The files a file input holds, taken out of it so that picking the same file again fires again. */
export function takePickedFiles(input: HTMLInputElement): File[] {
  const files = [...(input.files ?? [])];
  input.value = "";
  return files;
}

export function detachFile(screen: Screen, name: string): void {
  screen.attachments.value = screen.attachments.value.filter((a) => a.name !== name);
}

/** A chip's size: megabytes with one decimal from 1 MiB on, else whole kilobytes (at least 1). */
export function attachmentSizeText(bytes: number): string {
  if (bytes >= 1024 * 1024) return (bytes / (1024 * 1024)).toFixed(1) + " MB";
  return Math.max(1, Math.round(bytes / 1024)) + " KB";
}

/** "clear all": every attached file leaves the composer. */
export function clearAttachments(screen: Screen): void {
  screen.attachments.value = [];
}
