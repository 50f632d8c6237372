// The texts and the filter of the context dialog's artifacts tab. Pure.

import type { ArtifactRecord } from "../app/types";

/** A stored artifact as the tab lists it ("artifacts.list"): everything but its content. */
export type ListedArtifact = Omit<ArtifactRecord, "content">;
import type { PendingFile } from "../planning/mentionPool";

export type { PendingFile };

export const NO_SAVED_ARTIFACTS = "No artifacts saved yet. Run the zorne or import files to populate this list.";
export const NO_FILTER_MATCHES = "No matches for that filter.";
export const GONE_ARTIFACT = "That artifact is no longer stored; ↻ reloads the list.";
export const PENDING_NOTE = "attached locally — body becomes available after first run";

/** Whether the artifact's name, prompt or type holds the filter, in any case; a blank filter keeps all. */
export function matchesFilter(artifact: ListedArtifact, filter: string): boolean {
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

export function artifactLine(artifact: ListedArtifact, localDate: (ms: number) => string): string {
  return "@artifact:" + artifact.id + " · v" + artifact.version + " · " + localDate(artifact.updatedAt || artifact.createdAt);
}

export const artifactMention = (artifact: ListedArtifact) => "@artifact:" + artifact.id + " ";
export const pendingMention = (file: PendingFile) => "@artifact:file:" + file.name + " ";
