import { expect, test } from "vitest";
import { canRedo, canUndo, createHistory, HISTORY_LIMIT, push, redo, set, undo } from "./valueHistory";

test("undo and redo walk the pushed values; a push after undo drops the future", () => {
  let h = push(push(createHistory("a"), "b"), "c");
  h = undo(undo(h));
  expect(h.current).toBe("a");
  expect(canUndo(h)).toBe(false);
  h = redo(h);
  expect(h.current).toBe("b");
  h = push(h, "d");
  expect([h.current, h.past, h.future, canRedo(h)]).toEqual(["d", ["a", "b"], [], false]);
});

test("pushing the current value adds no step; set replaces without a step", () => {
  const h = push(createHistory("a"), "a");
  expect(canUndo(h)).toBe(false);
  const typed = set(push(h, "b"), "bb");
  expect([typed.current, typed.past]).toEqual(["bb", ["a"]]);
  expect(undo(typed).current).toBe("a");
});

test("the past keeps the newest fifty values", () => {
  let h = createHistory(0);
  for (let i = 1; i <= HISTORY_LIMIT + 5; i += 1) h = push(h, i);
  expect(h.past.length).toBe(HISTORY_LIMIT);
  expect(h.past[0]).toBe(5);
});
