// The texts and the filter of the context dialog's artifacts tab. Pure.

import type { ArtifactRecord } from "../app/types";
import type { PendingFile } from "../planning/mentionPool";

export type { PendingFile };

export const NO_SAVED_ARTIFACTS = "No artifacts saved yet. Run the zorne or import files to populate this list.";
export const NO_FILTER_MATCHES = "No matches for that filter.";
export const PENDING_NOTE = "attached locally — body becomes available after first run";

/** Whether the artifact's name, prompt or type holds the filter, in any case; a blank filter keeps all. */
export function matchesFilter(artifact: ArtifactRecord, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  if (!wanted) return true;
  return [artifact.name, artifact.prompt, artifact.type].some((field) => (field ?? "").toLowerCase().includes(wanted));
}

export function pendingSize(bytes: number): string {
  return (bytes / 1024).toFixed(1) + " KB";
}

export function savedHeading(matches: number, filtering: boolean): string {
  return "Saved artifacts" + (filtering ? " · " + matches + (matches === 1 ? " match" : " matches") : "");
}

export function typeLabel(type: string | undefined): string {
  return type ? type.toUpperCase() : "TXT";
}

export function artifactLine(artifact: ArtifactRecord, localDate: (ms: number) => string): string {
  return "@artifact:" + artifact.id + " · v" + artifact.version + " · " + localDate(artifact.updatedAt || artifact.createdAt);
}

export const artifactMention = (artifact: ArtifactRecord) => "@artifact:" + artifact.id + " ";
export const pendingMention = (file: PendingFile) => "@artifact:file:" + file.name + " ";
