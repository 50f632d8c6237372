import { describe, expect, test } from "vitest";
import { addToHistory, groupHistory, HISTORY_KEY, loadHistory } from "./history";

function memoryStorage(initial: Record<string, string> = {}, failWrites = false): Storage {
  const values = new Map(Object.entries(initial));
  return {
    get length() { return values.size; },
    clear: () => values.clear(),
    getItem: (key) => values.get(key) ?? null,
    key: (index) => [...values.keys()][index] ?? null,
    removeItem: (key) => void values.delete(key),
    setItem: (key, value) => {
      if (failWrites) throw new Error("QuotaExceededError");
      values.set(key, value);
    },
  };
}

describe("history", () => {
  test("the 101st sent prompt drops the oldest entry", () => {
    const storage = memoryStorage();
    for (let i = 1; i <= 101; i++) addToHistory(storage, { prompt: `p${i}`, at: i });
    const entries = loadHistory(storage);
    expect(entries).toHaveLength(100);
    expect(entries[0]).toEqual({ prompt: "p101", at: 101 });
    expect(entries.at(-1)).toEqual({ prompt: "p2", at: 2 });
  });

  test.each([["not json"], ['{"prompt":"x"}'], ["null"]])("a damaged value %j reads as empty", (value) => {
    expect(loadHistory(memoryStorage({ [HISTORY_KEY]: value }))).toEqual([]);
  });

  test("entries of the wrong shape are left out, and a refused write is ignored", () => {
    const storage = memoryStorage({ [HISTORY_KEY]: JSON.stringify([{ prompt: "ok", at: 1 }, { prompt: 5, at: 2 }, "x"]) }, true);
    expect(loadHistory(storage)).toEqual([{ prompt: "ok", at: 1 }]);
    expect(() => addToHistory(storage, { prompt: "new", at: 3 })).not.toThrow();
    expect(loadHistory(storage)).toEqual([{ prompt: "ok", at: 1 }]);
    expect(loadHistory(null)).toEqual([]);
  });

  test("groups by the local calendar day, newest first, leaving empty groups out", () => {
    const now = new Date(2026, 11, 16, 9, 30);
    const at = (day: number, hour: number) => new Date(2026, 11, day, hour).getTime();
    const groups = groupHistory(
      [
        { prompt: "old", at: at(10, 12) },
        { prompt: "early today", at: at(16, 0) },
        { prompt: "late yesterday", at: at(15, 23) },
        { prompt: "later today", at: at(16, 8) },
      ],
      now,
    );
    expect(groups.map((group) => [group.title, group.entries.map((entry) => entry.prompt)])).toEqual([
      ["Today", ["later today", "early today"]],
      ["Yesterday", ["late yesterday"]],
      ["Earlier", ["old"]],
    ]);
    expect(groupHistory([{ prompt: "x", at: at(1, 1) }], now).map((group) => group.title)).toEqual(["Earlier"]);
  });
});
