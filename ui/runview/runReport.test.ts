import { expect, test } from "vitest";
import type { Plan } from "../app/types";
import { bracketMergeLine, dollars, generationBars, parallelismLevels, summariseDagShape, taskTally } from "./runReport";

const plan = (ids: string[], edges: [string, string][]): Plan => ({ run_id: "r", tasks: ids.map((task_id) => ({ task_id })), edges: edges.map(([from, to]) => ({ from, to })) });

test("graph shape from the plan's edges; a cycle is one level of every task", () => {
  expect(parallelismLevels(plan(["a", "b", "c", "d"], [["a", "b"], ["a", "c"], ["b", "d"], ["c", "d"]]))).toEqual([["a"], ["b", "c"], ["d"]]);
  expect(summariseDagShape(plan(["a", "b", "c"], [["a", "b"], ["b", "a"]]))).toEqual({ depth: 1, peakWidth: 3, tasks: 3 });
  expect(summariseDagShape(plan(["a", "b", "c"], [["a", "ghost"]]))).toEqual({ depth: 1, peakWidth: 3, tasks: 3 });
  expect(summariseDagShape(plan([], []))).toBeNull();
  expect(summariseDagShape(undefined)).toBeNull();
});

test.each([
  [0.0421, "$0.042"],
  [1.5, "$1.50"],
  [0, "$0.000"],
])("cost %s reads %s", (usd, text) => expect(dollars(usd)).toBe(text));

test("generation bars scale to the best score", () => {
  expect(generationBars([{ generation: 1, score: 0.4 }, { generation: 2, score: 0.8 }]).map((bar) => bar.height)).toEqual([28, 56]);
  expect(generationBars([{ generation: 1, score: 0 }])[0]!.height).toBe(6);
});

test("bracket merge lines", () => {
  expect(bracketMergeLine({ levels: [8, 4, 2, 1], synthesisCalls: 7 })).toBe("Bracket merge: 8 → 4 → 2 → 1 over 3 levels (7 synthesis calls)");
  expect(bracketMergeLine({ levels: [2, 1], synthesisCalls: 1 })).toBe("Bracket merge: 2 → 1 over 1 level (1 synthesis calls)");
});

test("the tally counts states", () => {
  const s = (status: "done" | "failed" | "running") => ({ status, attempts: 1, assigned_agent_role: "r" });
  expect(taskTally({ a: s("done"), b: s("failed"), c: s("running") })).toEqual({ total: 3, done: 1, failed: 1 });
  expect(taskTally(undefined)).toEqual({ total: 0, done: 0, failed: 0 });
});
