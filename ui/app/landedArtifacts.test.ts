import { expect, test } from "vitest";
import { landArtifacts, mergeLanded, readWithLanded } from "./landedArtifacts";
import { createScreen } from "./screen";
import type { ArtifactRecord } from "./types";

const record = (id: string, content: string, revision?: number): ArtifactRecord => ({
  id,
  name: "Variant " + id,
  type: "md",
  content,
  createdAt: 1,
  updatedAt: 1,
  version: 1,
  prompt: "p",
  score: 0.8,
  metadata: { runId: "r1" },
  revision,
});

const ids = (list: ArtifactRecord[]) => list.map((entry) => entry.id + ":" + entry.content);

test("landed records replace theirs in place unless the listed one is later, and new ones are appended", () => {
  const cases: { list: ArtifactRecord[]; landed: ArtifactRecord[]; merged: string[] }[] = [
    { list: [], landed: [record("a", "1", 1)], merged: ["a:1"] },
    { list: [record("a", "1", 1), record("b", "1", 1)], landed: [record("a", "2", 2), record("c", "1", 1)], merged: ["a:2", "b:1", "c:1"] },
    // The person's save answered with a later revision than the run's record that lands after it.
    { list: [record("a", "mine", 3)], landed: [record("a", "run", 2)], merged: ["a:mine"] },
    { list: [record("a", "1")], landed: [record("a", "2")], merged: ["a:2"] },
    { list: [], landed: [record("a", "1", 1), record("a", "2", 2)], merged: ["a:2"] },
  ];
  for (const { list, landed, merged } of cases) expect(ids(mergeLanded(list, landed))).toEqual(merged);
});

test("only the run on screen takes landed records", () => {
  const screen = createScreen();
  screen.currentRunId.value = "r1";
  landArtifacts(screen, "r2", [record("x", "1", 1)]);
  expect(screen.artifacts.value).toEqual([]);
  landArtifacts(screen, "r1", [record("a", "1", 1)]);
  landArtifacts(screen, "r1", [record("b", "1", 1), record("a", "2", 2)]);
  expect(ids(screen.artifacts.value)).toEqual(["a:2", "b:1"]);
});

test("what lands while the run is read is merged over the answer, read before it landed", async () => {
  const screen = createScreen();
  screen.currentRunId.value = "r1";
  let answer!: (value: { artifacts: ArtifactRecord[] }) => void;
  const reading = readWithLanded(screen, "r1", () => new Promise<{ artifacts: ArtifactRecord[] }>((resolve) => (answer = resolve)));
  landArtifacts(screen, "r1", [record("b", "1", 1)]);
  landArtifacts(screen, "r1", [record("a", "2", 2)]);
  answer({ artifacts: [record("a", "1", 1)] });
  expect(ids((await reading).artifacts)).toEqual(["a:2", "b:1"]);
  // Once read, a landing is merged into the list alone.
  landArtifacts(screen, "r1", [record("c", "1", 1)]);
  expect(ids(await readWithLanded(screen, "r1", async () => ({ artifacts: [record("a", "2", 2)] })).then((read) => read.artifacts))).toEqual(["a:2"]);
});
