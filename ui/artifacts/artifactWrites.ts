// How the screen writes the person's changes to an artifact (a pin, an edit, a
// saved version): shown at once, stored one write after another per artifact,
// each over the revision it was read at. A failed write is rolled back and
// named in a notice; a write the core refuses because the artifact changed
// meanwhile (the run stamped it, a refine stored a version) is settled in one
// place: the change is made again over the stored record, unless a new version
// landed under an edit, which the person is told of. Keystroke edits wait a
// moment so a burst of typing is one write; until their write settles, a
// reload of the run's artifacts keeps showing the typed text.

import { core, CoreCallError } from "../foundation/native";
import { showNotice, type Screen } from "../app/screen";
import type { ArtifactRecord } from "../app/types";

/** How long keystroke edits wait before they are written, so a burst of typing is one write. */
export const EDIT_WRITE_MS = 300;

const STALE_REVISION = "stale_revision";

interface PendingEdit {
  screen: Screen;
  timer: ReturnType<typeof setTimeout>;
  /** The editor's latest record: what is written. */
  record: ArtifactRecord;
  /** The artifact as shown before the burst began: what the edit was made from. */
  base: ArtifactRecord | null;
}

const pendingEdits = new Map<string, PendingEdit>();
/** The write under way per artifact; the next one waits for it. */
const writing = new Map<string, Promise<void>>();
/** The latest record the person wants stored per artifact, until its write settles. */
const unsettled = new Map<string, ArtifactRecord>();

function shown(screen: Screen, id: string): ArtifactRecord | undefined {
  return screen.artifacts.value.find((entry) => entry.id === id);
}

/** Puts the record in place of its older copy in the screen's list. */
export function replaceArtifact(screen: Screen, record: ArtifactRecord): void {
  screen.artifacts.value = screen.artifacts.value.map((entry) => (entry.id === record.id ? record : entry));
}

/** The failure's message, without a closing full stop (the notice goes on after it). */
function failureText(error: unknown): string {
  const text = error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "Storage error";
  return text.replace(/\.$/, "");
}

/** Whether the record changes what the person owns beyond the pin: content, version, type or name. */
function editsContent(base: ArtifactRecord | null, next: ArtifactRecord): boolean {
  if (!base) return true;
  return next.content !== base.content || next.version !== base.version || next.type !== base.type || next.name !== base.name;
}

/**
 * The person's change (from `base` to `next`) made again over the stored record, or null when it cannot be:
 * an edit made from a version older than the stored one.
 */
export function remadeOver(base: ArtifactRecord | null, next: ArtifactRecord, current: ArtifactRecord): ArtifactRecord | null {
  let merged: ArtifactRecord = { ...current };
  if (!base || next.metadata.pinned !== base.metadata.pinned) merged = { ...merged, metadata: { ...current.metadata, pinned: next.metadata.pinned } };
  if (editsContent(base, next)) {
    const from = base ? base.version : next.version;
    if (current.version > from) return null;
    merged = {
      ...merged,
      content: next.content,
      type: next.type,
      name: next.name,
      updatedAt: next.updatedAt,
      version: current.version + (next.version - from),
    };
  }
  return merged;
}

async function store(record: ArtifactRecord): Promise<number> {
  const answer = await core<{ revision: number }>("storage.saveArtifact", { record });
  return answer.revision;
}

/**
 * The write is settled, `saved` stored over revision `over`: the screen shows it (with text still being typed
 * kept over it) unless it shows something newer. A newer edit of the person's own, made from what was sent,
 * takes the new revision.
 */
function settled(screen: Screen, sent: ArtifactRecord, saved: ArtifactRecord, over: number): void {
  if (unsettled.get(sent.id) === sent) unsettled.delete(sent.id);
  const now = shown(screen, sent.id);
  const latest = unsettled.get(sent.id);
  if (now && now !== sent && now === latest) {
    if (over === (sent.revision ?? 0) && now.revision === sent.revision) replaceArtifact(screen, { ...now, revision: saved.revision });
  } else if (now && (now === sent || (now.revision ?? 0) <= over)) {
    replaceArtifact(screen, withUnsettledEdits([saved])[0]!);
  }
  const pending = pendingEdits.get(sent.id);
  if (pending && over === (sent.revision ?? 0) && pending.record.revision === sent.revision)
    pending.record = { ...pending.record, revision: saved.revision };
}

function given(screen: Screen, sent: ArtifactRecord, fallback: ArtifactRecord | null, text: string): void {
  if (unsettled.get(sent.id) === sent) unsettled.delete(sent.id);
  if (fallback && shown(screen, sent.id) === sent) replaceArtifact(screen, fallback);
  showNotice(screen, text);
}

/** A refused stale write, settled: the change made again over what is stored, or the person told. */
async function settleStale(screen: Screen, record: ArtifactRecord, base: ArtifactRecord | null): Promise<void> {
  let current: ArtifactRecord | null;
  try {
    current = await core<ArtifactRecord | null>("storage.getArtifact", { id: record.id });
  } catch (error) {
    given(screen, record, base, `Saving "${record.name}" failed: ${failureText(error)}. The change was undone.`);
    return;
  }
  if (!current) {
    given(screen, record, base, `"${record.name}" was deleted meanwhile; the change was not saved.`);
    return;
  }
  const merged = remadeOver(base, record, current);
  if (!merged) {
    given(screen, record, current, `"${record.name}" was changed meanwhile (now version ${current.version}); your edit was not saved. The current version is shown.`);
    return;
  }
  try {
    settled(screen, record, { ...merged, revision: await store(merged) }, current.revision ?? 0);
  } catch (error) {
    given(screen, record, current, `Saving "${record.name}" failed: ${failureText(error)}. The stored version is shown.`);
  }
}

async function write(screen: Screen, record: ArtifactRecord, base: ArtifactRecord | null): Promise<void> {
  try {
    settled(screen, record, { ...record, revision: await store(record) }, record.revision ?? 0);
  } catch (error) {
    if (error instanceof CoreCallError && error.code === STALE_REVISION) return settleStale(screen, record, base);
    console.error("[App] saving artifact failed", error);
    given(screen, record, base, `Saving "${record.name}" failed: ${failureText(error)}. The change was undone.`);
  }
}

/** Writes after the artifact's write under way, if any. */
function queued(screen: Screen, record: ArtifactRecord, base: ArtifactRecord | null): Promise<void> {
  unsettled.set(record.id, record);
  const done = (writing.get(record.id) ?? Promise.resolve()).then(() => write(screen, record, base));
  writing.set(record.id, done);
  return done.finally(() => {
    if (writing.get(record.id) === done) writing.delete(record.id);
  });
}

/** Saves a changed record and shows it at once; a failure is rolled back and named in a notice. */
export function saveArtifact(screen: Screen, record: ArtifactRecord): Promise<void> {
  // A keystroke edit waiting is part of this record, which the viewer made from the list that shows it.
  const pending = pendingEdits.get(record.id);
  if (pending) clearTimeout(pending.timer);
  pendingEdits.delete(record.id);
  const base = pending?.base ?? shown(screen, record.id) ?? null;
  replaceArtifact(screen, record);
  return queued(screen, record, base);
}

/** Shows an edit at once and writes the editor's text once typing pauses. */
export function saveArtifactSoon(screen: Screen, record: ArtifactRecord): void {
  const pending = pendingEdits.get(record.id);
  if (pending) clearTimeout(pending.timer);
  const base = pending ? pending.base : (shown(screen, record.id) ?? null);
  replaceArtifact(screen, record);
  unsettled.set(record.id, record);
  pendingEdits.set(record.id, {
    screen,
    record,
    base,
    timer: setTimeout(() => {
      const edit = pendingEdits.get(record.id);
      if (!edit) return;
      pendingEdits.delete(record.id);
      void queued(screen, edit.record, edit.base);
    }, EDIT_WRITE_MS),
  });
}

/** Writes a waiting keystroke edit now and waits for the artifact's writes to settle. */
export async function flushArtifactWrites(id: string): Promise<void> {
  const pending = pendingEdits.get(id);
  if (pending) {
    clearTimeout(pending.timer);
    pendingEdits.delete(id);
    await queued(pending.screen, pending.record, pending.base);
  }
  await (writing.get(id) ?? Promise.resolve());
}

/**
 * The run's artifacts as stored, with the text the person typed and has not seen settle yet kept over
 * them: a reload while a write waits or runs does not take the typing away.
 */
export function withUnsettledEdits(artifacts: ArtifactRecord[]): ArtifactRecord[] {
  if (unsettled.size === 0) return artifacts;
  return artifacts.map((stored) => {
    const edit = unsettled.get(stored.id);
    if (!edit || edit.version !== stored.version || edit.content === stored.content) return stored;
    return { ...stored, content: edit.content, updatedAt: edit.updatedAt };
  });
}
