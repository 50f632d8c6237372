import { afterEach, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { EMPTY_MENTION_POOL, refreshMentionPool, type MentionPool } from "./mentionPool";

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  vi.restoreAllMocks();
});

const item = (kind: "skill" | "artifact" | "memory", id: string) => ({ kind, id, name: id, subtitle: "", badge: "" });
const previous: MentionPool = {
  ...EMPTY_MENTION_POOL,
  artifacts: [item("artifact", "old-art")],
  memories: [item("memory", "old-mem")],
};

test.each([
  {
    name: "every list read replaces the previous one",
    reply: { ok: true, value: { skills: [], artifacts: [item("artifact", "art-1")], memories: [], formats: [] } },
    artifacts: ["art-1"],
    memories: [],
    logged: [],
  },
  {
    name: "a list the core could not read keeps its items",
    reply: { ok: true, value: { skills: [], memories: [item("memory", "mem-1")], formats: [] } },
    artifacts: ["old-art"],
    memories: ["mem-1"],
    logged: ["[mention] getAllArtifacts failed"],
  },
  {
    name: "a failed call keeps the whole pool",
    reply: { ok: false, error: { code: "internal", message: "down" } },
    artifacts: ["old-art"],
    memories: ["old-mem"],
    logged: ["[mention] getAllArtifacts failed"],
  },
])("$name", async (row) => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  shell = installFakeShell(() => JSON.stringify(row.reply));
  const pool = await refreshMentionPool(previous, [{ name: "a.txt", size: 3 }]);
  expect(pool.artifacts.map((entry) => entry.id)).toEqual(row.artifacts);
  expect(pool.memories.map((entry) => entry.id)).toEqual(row.memories);
  expect(errors.mock.calls.map((call) => call[0])).toEqual(row.logged);
  expect(shell.posted.map(({ message }) => [message.method, message.params])).toEqual([
    ["mentions.pool", { pending: [{ name: "a.txt", size: 3 }] }],
  ]);
});
