// `downloadArtifact`: the core builds the file (one text file, or a zip bundle
// of an HTML page with its fetched includes); inside the desktop shell the
// core writes it where the user chose in the save dialog, so its bytes never
// pass through the page; in a plain browser it is offered as a browser
// download.

import { isDesktopShell } from "../foundation/desktopShell";
import { core, invoke } from "../foundation/native";

export interface DownloadResult {
  format: "md" | "json" | "txt" | "html" | "html-zip";
  downloaded: number;
  skipped: string[];
  /** The user cancelled the save dialog: nothing was written. */
  cancelled?: boolean;
}

/** What `artifacts.bundle` answers without a path: the file and how it was made. */
interface BuiltFile extends DownloadResult {
  fileName: string;
  base64: string;
}

/** What `artifacts.downloadName` answers before anything is fetched. */
interface DownloadName {
  fileName: string;
  format: DownloadResult["format"];
}

/** How long the browser download's object link is kept. */
const OBJECT_LINK_MS = 4000;

/** The save dialog's one filter for the file's extension. */
export function saveFilter(extension: string): { name: string; extensions: string[] } {
  switch (extension) {
    case "zip":
      return { name: "Zip Archive", extensions: ["zip"] };
    case "html":
      return { name: "HTML Document", extensions: ["html", "htm"] };
    case "md":
      return { name: "Markdown", extensions: ["md", "markdown"] };
    case "json":
      return { name: "JSON", extensions: ["json"] };
    default:
      return { name: "File", extensions: [extension || "txt"] };
  }
}

function bytesOf(base64: string): Uint8Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** Offers the bytes as a browser download under the file name. */
export function offerBrowserDownload(fileName: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_LINK_MS);
}

/**
 * Asks where to save, then has the core build and write the file there. The shell's web view has no
 * browser download to fall back on, so a failed dialog or write is the download's failure, with its message.
 */
async function saveThroughShell(artifact: { name: string; type: string; content: string }): Promise<DownloadResult> {
  const named = await core<DownloadName>("artifacts.downloadName", artifact);
  const extension = named.fileName.includes(".") ? named.fileName.slice(named.fileName.lastIndexOf(".") + 1) : "";
  try {
    const path = await invoke<string | null>("dialog|save", { defaultPath: named.fileName, filters: [saveFilter(extension)] });
    if (!path) return { format: named.format, downloaded: 0, skipped: [], cancelled: true };
    const written = await core<DownloadResult>("artifacts.bundle", { ...artifact, origin: location.origin, path });
    return { format: written.format, downloaded: written.downloaded, skipped: written.skipped };
  } catch (error) {
    console.error("[downloadArtifact] saving through the shell failed", error);
    throw new Error(typeof error === "string" ? error : error instanceof Error ? error.message : "save failed");
  }
}

export async function downloadArtifact(artifact: { name: string; type: string; content: string }): Promise<DownloadResult> {
  const given = { name: artifact.name, type: artifact.type, content: artifact.content };
  if (isDesktopShell()) return saveThroughShell(given);
  const file = await core<BuiltFile>("artifacts.bundle", { ...given, origin: location.origin });
  offerBrowserDownload(file.fileName, new Blob([bytesOf(file.base64) as BlobPart]));
  return { format: file.format, downloaded: file.downloaded, skipped: file.skipped };
}

/** The viewer's line about a finished download; none after a cancelled dialog. */
export function downloadStatusText(result: DownloadResult | { error: string }): string | null {
  if ("error" in result) return "Download failed: " + result.error;
  if (result.cancelled) return null;
  if (result.format === "html-zip")
    return (
      "Saved .zip with " +
      result.downloaded +
      " include(s)" +
      (result.skipped.length > 0 ? " · " + result.skipped.length + " include(s) skipped (CORS)" : "")
    );
  return "Saved as ." + result.format;
}
