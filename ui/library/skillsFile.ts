// The skills tab's file actions: the minted skill's id, the export written as
// "claude.skills.json" (through the save dialog in the desktop shell, as a
// browser download elsewhere), and the text of an imported file.

import { offerBrowserDownload } from "../artifacts/downloadArtifact";
import { isDesktopShell } from "../foundation/desktopShell";
import { invoke } from "../foundation/native";

export const SKILLS_FILE_NAME = "claude.skills.json";

/**
 * A random base-36 id: the digits after the first seven characters of a random number's base-36 form.
 * A number whose form is that short gives no digits, so another is drawn.
 */
export function mintSkillId(random: () => number = Math.random): string {
  for (let attempt = 0; attempt < 16; attempt += 1) {
    const id = random().toString(36).substring(7);
    if (id !== "") return id;
  }
  return Date.now().toString(36);
}

function base64Of(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Writes the exported catalogue; false when the save dialog was cancelled. */
export async function downloadSkillsFile(text: string): Promise<boolean> {
  if (isDesktopShell()) {
    const path = await invoke<string | null>("dialog|save", { defaultPath: SKILLS_FILE_NAME, filters: [{ name: "JSON", extensions: ["json"] }] });
    if (!path) return false;
    await invoke("fs|write_file", { path, base64: base64Of(text) });
    return true;
  }
  offerBrowserDownload(SKILLS_FILE_NAME, new Blob([text], { type: "application/json" }));
  return true;
}

/** The chosen file's text. */
export function readFileText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsText(file);
  });
}
