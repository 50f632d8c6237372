import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { createScreen, type Screen } from "../app/screen";
import type { ArtifactRecord } from "../app/types";
import { handleRefineArtifact, handleTogglePin } from "./artifactActions";
import { EDIT_WRITE_MS, saveArtifact, saveArtifactSoon, withUnsettledEdits } from "./artifactWrites";

let shell: FakeShell;
/** The core's store as the core keeps it: a write made from an older revision is refused. */
let stored: Map<string, ArtifactRecord>;
let saves: ArtifactRecord[];
let failWith: string | null;

function artifact(extra: Partial<ArtifactRecord> = {}): ArtifactRecord {
  return { id: "a1", name: "Variant 1", type: "md", content: "stored text", createdAt: 1, updatedAt: 1, version: 1, prompt: "p", score: 0.9, metadata: { runId: "r" }, revision: 1, ...extra };
}

const reply = (value: unknown) => JSON.stringify({ ok: true, value });
const refuse = (code: string, message: string, data?: unknown) => JSON.stringify({ ok: false, error: { code, message, data } });

beforeEach(() => {
  stored = new Map();
  saves = [];
  failWith = null;
  shell = installFakeShell(({ channel, message }) => {
    const params = message.params as Record<string, unknown>;
    if (channel === "core" && message.method === "storage.saveArtifact") {
      const record = params.record as ArtifactRecord;
      saves.push(record);
      if (failWith) return refuse("storage_unwritable", failWith);
      const current = stored.get(record.id);
      const madeFrom = record.revision ?? 0;
      if (current && madeFrom < (current.revision ?? 0)) return refuse("stale_revision", "changed meanwhile", { revision: current.revision });
      const revision = madeFrom + 1;
      stored.set(record.id, { ...record, revision });
      return reply({ revision });
    }
    if (channel === "core" && message.method === "storage.getArtifact") return reply(stored.get(params.id as string) ?? null);
    if (channel === "core" && message.method === "artifacts.refine") {
      const current = stored.get(params.artifactId as string)!;
      const refined = { ...current, content: "refined: " + current.content, version: current.version + 1, revision: (current.revision ?? 0) + 1 };
      stored.set(refined.id, refined);
      return reply(refined);
    }
    return refuse("not_found", String(message.method));
  });
});

afterEach(() => {
  vi.useRealTimers();
  shell.uninstall();
});

function screenShowing(record: ArtifactRecord): Screen {
  const screen = createScreen();
  stored.set(record.id, record);
  screen.artifacts.value = [record];
  screen.selectedArtifactId.value = record.id;
  return screen;
}

test("a failed save is rolled back and named in a notice", async () => {
  const screen = screenShowing(artifact());
  failWith = "The database cannot be written: the disk is full.";
  await handleTogglePin(screen, screen.artifacts.value[0]!);
  expect(screen.artifacts.value[0]!.metadata.pinned).toBeUndefined();
  expect(screen.notice.value).toBe('Saving "Variant 1" failed: The database cannot be written: the disk is full. The change was undone.');
});

test.each([
  {
    name: "a pin over the run's stamp is made again over it",
    change: (shown: ArtifactRecord) => ({ ...shown, metadata: { ...shown.metadata, pinned: true } }),
    meanwhile: (current: ArtifactRecord) => ({ ...current, metadata: { ...current.metadata, fitness: { status: "pass" } } }),
    expected: { content: "stored text", version: 1, pinned: true, fitness: true, notice: null },
  },
  {
    name: "an edit over the run's stamp keeps both",
    change: (shown: ArtifactRecord) => ({ ...shown, content: "edited", version: 2 }),
    meanwhile: (current: ArtifactRecord) => ({ ...current, metadata: { ...current.metadata, fitness: { status: "pass" } } }),
    expected: { content: "edited", version: 2, pinned: undefined, fitness: true, notice: null },
  },
  {
    name: "an edit made from an older version than the stored one is refused and told",
    change: (shown: ArtifactRecord) => ({ ...shown, content: "edited", version: 2 }),
    meanwhile: (current: ArtifactRecord) => ({ ...current, content: "refined elsewhere", version: 2 }),
    expected: {
      content: "refined elsewhere",
      version: 2,
      pinned: undefined,
      fitness: false,
      notice: '"Variant 1" was changed meanwhile (now version 2); your edit was not saved. The current version is shown.',
    },
  },
])("a refused stale write: $name", async ({ change, meanwhile, expected }) => {
  const screen = screenShowing(artifact());
  // Someone else writes after the screen read the artifact.
  const current = stored.get("a1")!;
  stored.set("a1", { ...meanwhile(current), revision: 2 });
  await saveArtifact(screen, change(screen.artifacts.value[0]!));
  const after = stored.get("a1")!;
  expect(after.content).toBe(expected.content);
  expect(after.version).toBe(expected.version);
  expect(after.metadata.pinned).toBe(expected.pinned);
  expect(!!after.metadata.fitness).toBe(expected.fitness);
  // The screen shows what is stored, with its revision, so its next write lands.
  expect(screen.artifacts.value[0]).toEqual(after);
  expect(screen.notice.value).toBe(expected.notice);
});

test("keystrokes are written as the editor has them, though the list was replaced within the write delay", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const screen = screenShowing(artifact());
  saveArtifactSoon(screen, { ...screen.artifacts.value[0]!, content: "stored text, typed", updatedAt: 5 });
  // A live run's reload lands: the run stamped the artifact meanwhile.
  const stamped = { ...stored.get("a1")!, metadata: { runId: "r", judge: { kind: "panel", rank: 0, isWinner: true } }, revision: 2 };
  stored.set("a1", stamped);
  screen.artifacts.value = withUnsettledEdits([stamped]);
  expect(screen.artifacts.value[0]!.content).toBe("stored text, typed");
  // Replaced wholesale (as a refine answer replaces it), the typed text is still what is written.
  screen.artifacts.value = [stamped];
  await vi.advanceTimersByTimeAsync(EDIT_WRITE_MS);
  await vi.waitFor(() => expect(stored.get("a1")!.content).toBe("stored text, typed"));
  expect(stored.get("a1")!.metadata.judge?.isWinner).toBe(true);
  expect(stored.get("a1")!.version).toBe(1);
  expect(screen.artifacts.value[0]!.content).toBe("stored text, typed");
});

test("Re-run stores the text still waiting to be written first, and refines it", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const screen = screenShowing(artifact());
  saveArtifactSoon(screen, { ...screen.artifacts.value[0]!, content: "typed just now", updatedAt: 5 });
  expect(await handleRefineArtifact(screen, "Make it bolder")).toBe(true);
  expect(saves.map((record) => record.content)).toEqual(["typed just now"]);
  expect(screen.artifacts.value[0]!.content).toBe("refined: typed just now");
  // The timer of the written edit writes nothing more.
  await vi.advanceTimersByTimeAsync(EDIT_WRITE_MS);
  expect(saves).toHaveLength(1);
});
