// The records a running run stores as it streams ("runs.artifacts"), merged
// into the current run's list as they land: a record replaces the listed one
// with its id in place, unless that one is of a later revision, and new ids
// are appended. What lands while the current run is being read from the core
// is merged again over that answer, which may have been read before it.

import { withUnsettledEdits } from "../artifacts/artifactWrites";
import type { Screen } from "./screen";
import type { ArtifactRecord } from "./types";

/** The list with the landed records merged in by id. */
export function mergeLanded(list: readonly ArtifactRecord[], landed: Iterable<ArtifactRecord>): ArtifactRecord[] {
  const merged = [...list];
  const at = new Map(merged.map((artifact, index) => [artifact.id, index]));
  for (const record of landed) {
    const index = at.get(record.id);
    if (index === undefined) {
      at.set(record.id, merged.length);
      merged.push(record);
    } else if ((merged[index]?.revision ?? 0) <= (record.revision ?? 0)) {
      merged[index] = record;
    }
  }
  return merged;
}

interface Reading {
  runId: string;
  landed: Map<string, ArtifactRecord>;
}

const readings = new WeakMap<Screen, Reading>();

/** Merges what a run stored into the list when the run is on screen. */
export function landArtifacts(screen: Screen, runId: string, records: ArtifactRecord[]): void {
  if (runId !== screen.currentRunId.value) return;
  const reading = readings.get(screen);
  if (reading?.runId === runId) for (const record of records) reading.landed.set(record.id, record);
  screen.artifacts.value = mergeLanded(screen.artifacts.value, withUnsettledEdits(records));
}

/** `read`'s answer for the run on screen, with what landed while it was on its way merged over its list. */
export async function readWithLanded<T extends { artifacts: ArtifactRecord[] }>(
  screen: Screen,
  runId: string,
  read: () => Promise<T>,
): Promise<T> {
  const reading: Reading = { runId, landed: new Map() };
  readings.set(screen, reading);
  try {
    const answer = await read();
    return { ...answer, artifacts: mergeLanded(answer.artifacts, reading.landed.values()) };
  } finally {
    if (readings.get(screen) === reading) readings.delete(screen);
  }
}
