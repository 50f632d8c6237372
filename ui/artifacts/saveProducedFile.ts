// Saves a produced file where the user chooses in the save dialog: a stored
// file is copied there by the core, an old result's data URL is written from
// its own bytes. In a plain browser the file is offered as a download.

import { isDesktopShell } from "../foundation/desktopShell";
import { core, invoke } from "../foundation/native";
import { offerBrowserDownload, saveFilter } from "./downloadArtifact";
import { dataUrlPayload, type ProducedFile } from "./producedFiles";

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error && error.message) return error.message;
  return "save failed";
}

/** "saved", or "cancelled" when the dialog was closed; throws the failure's message. */
export async function saveProducedFile(file: Pick<ProducedFile, "name" | "address">): Promise<"saved" | "cancelled"> {
  if (!isDesktopShell()) {
    offerBrowserDownload(file.name, await (await fetch(file.address)).blob());
    return "saved";
  }
  try {
    const path = await invoke<string | null>("dialog|save", { defaultPath: file.name, filters: [saveFilter(extensionOf(file.name))] });
    if (!path) return "cancelled";
    if (file.address.startsWith("data:")) await invoke("fs|write_file", { path, base64: dataUrlPayload(file.address) });
    else await core("files.save", { address: file.address, path });
    return "saved";
  } catch (error) {
    console.error("[producedFiles] saving failed", error);
    throw new Error(messageOf(error));
  }
}
