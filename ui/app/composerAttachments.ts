// The files attached in the composer: read as Base64 when attached, sent with
// the next run and then cleared. Files larger than the cap together are refused
// with a notice and none of that pick is kept.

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

/** Adds the picked files; a pick that would pass the cap is refused whole. */
export async function attachFiles(screen: Screen, files: readonly File[]): Promise<void> {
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
}

export function detachFile(screen: Screen, name: string): void {
  screen.attachments.value = screen.attachments.value.filter((a) => a.name !== name);
}
