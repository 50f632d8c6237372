// What the main screen does with artifacts from the grid and the viewer: the
// grid's order, pinning, saving an edit and refining with a model. Records
// live in the core; the screen keeps the core's answer in its list.

import { core, CoreCallError } from "../foundation/native";
import type { Screen } from "../app/screen";
import type { ArtifactRecord } from "../app/types";
import { flushArtifactWrites, replaceArtifact, saveArtifact } from "./artifactWrites";

export { EDIT_WRITE_MS, replaceArtifact, saveArtifact, saveArtifactSoon } from "./artifactWrites";

/** The grid's order: pinned artifacts first, otherwise list order; only pinned ones while the filter is on. */
export function gridArtifacts(artifacts: readonly ArtifactRecord[], pinFilter: boolean): ArtifactRecord[] {
  const pinned = artifacts.filter((artifact) => artifact.metadata.pinned === true);
  if (pinFilter) return pinned;
  return [...pinned, ...artifacts.filter((artifact) => artifact.metadata.pinned !== true)];
}

/** Opens a stored artifact in the viewer; one not in the screen's list is shown on its own. */
export function openStoredArtifact(screen: Screen, record: ArtifactRecord): void {
  const listed = screen.artifacts.value.some((entry) => entry.id === record.id);
  screen.unstoredArtifact.value = listed ? null : record;
  screen.selectedArtifactId.value = record.id;
}

/** The record with new content as a new version. */
export function newVersion(record: ArtifactRecord, content: string, now = Date.now()): ArtifactRecord {
  return { ...record, content, updatedAt: now, version: record.version + 1 };
}

/** `handleTogglePin`: flips the pin and re-saves the artifact. */
export function handleTogglePin(screen: Screen, record: ArtifactRecord): Promise<void> {
  return saveArtifact(screen, { ...record, metadata: { ...record.metadata, pinned: !record.metadata.pinned }, updatedAt: Date.now() });
}

/** Why Re-run cannot work on an artifact the run has not stored yet. */
export const NOT_STORED_YET = "This artifact is not stored yet — the run saves it when it finishes. Re-run it then.";

/**
 * `handleRefineArtifact`: the core rewrites the selected artifact by the instruction and stores it as a
 * new version. False without a selected artifact or with a blank instruction; a failure shows the banner
 * and is thrown on to the viewer. An artifact shown from the live run before it was stored is refused
 * with the reason, not silently.
 */
export async function handleRefineArtifact(screen: Screen, instruction: string): Promise<boolean> {
  const id = screen.selectedArtifactId.value;
  const listed = screen.artifacts.value.find((artifact) => artifact.id === id);
  const shownAlone = screen.unstoredArtifact.value?.id === id ? screen.unstoredArtifact.value : null;
  const selected = listed ?? shownAlone;
  if (!selected || !instruction.trim()) return false;
  screen.banner.value = null;
  // The refine works on what is stored: the text still being typed is stored first.
  await flushArtifactWrites(selected.id);
  try {
    const record = await core<ArtifactRecord>("artifacts.refine", { artifactId: selected.id, instruction });
    if (listed) replaceArtifact(screen, record);
    else screen.unstoredArtifact.value = record;
    screen.selectedArtifactId.value = record.id;
    return true;
  } catch (error) {
    if (!listed && error instanceof CoreCallError && error.code === "not_found") throw new Error(NOT_STORED_YET);
    const message =
      error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : error ? JSON.stringify(error) : "Refine failed";
    screen.banner.value = { text: "Refine failure: " + message, apiKeyRequired: false };
    throw error;
  }
}

