import { expect, test } from "vitest";
import type { Plan, TaskState } from "../app/types";
import { computeDagDepths, fitView, layoutDag, zoomView, type DagNode } from "./dagLayout";

const state = (status: TaskState["status"]): TaskState => ({ status, attempts: 1, assigned_agent_role: "r" });
const plan = (tasks: Plan["tasks"], extra: Partial<Plan> = {}): Plan => ({ run_id: "r", tasks, ...extra });
const at = (nodes: DagNode[], id: string) => nodes.find((node) => node.id === id)!;

test("A, B after A and C: A and C share the first row, B is alone and centred below", () => {
  const { nodes, edges } = layoutDag(plan([{ task_id: "A" }, { task_id: "B", depends_on: ["A"] }, { task_id: "C" }]), {}, {}, undefined, undefined);
  expect([at(nodes, "A").y, at(nodes, "C").y, at(nodes, "B").y]).toEqual([0, 0, 260]);
  expect(at(nodes, "A").x).toBe(-160);
  expect(at(nodes, "C").x).toBe(160);
  expect(at(nodes, "B").x).toBe(0);
  expect(edges).toEqual([{ from: "A", to: "B" }]);
  expect(nodes.every((node) => node.status === "queued" && node.provider === "google" && node.model === "—")).toBe(true);
});

test.each([
  ["a two-task cycle and what hangs on it", ["a", "b", "c"], { a: ["b"], b: ["a"], c: ["a"] }, { a: 0, b: 0, c: 0 }],
  ["a dependency outside the plan holds nothing back", ["a", "b"], { a: ["ghost"], b: ["a"] }, { a: 0, b: 1 }],
  ["a task placed in a pass unlocks later ones of that pass", ["a", "b", "c"], { b: ["a"], c: ["b"] }, { a: 0, b: 1, c: 2 }],
  ["a later dependency is placed in the next pass", ["c", "b", "a"], { c: ["b"], b: ["a"] }, { a: 0, b: 1, c: 2 }],
])("depths: %s", (_name, ids, deps, expected) => {
  expect(Object.fromEntries(computeDagDepths(ids, deps))).toEqual(expected);
});

test("plan edges count as dependencies and draw once", () => {
  const { nodes, edges } = layoutDag(
    plan([{ task_id: "a" }, { task_id: "b", depends_on: ["a"] }], { edges: [{ from: "a", to: "b" }, { from: "b", to: "a" }] }),
    {},
    {},
    undefined,
    undefined,
  );
  expect(edges).toEqual([{ from: "a", to: "b" }, { from: "b", to: "a" }]);
  expect(nodes.map((node) => node.depth)).toEqual([0, 0]);
});

test("thirteen independent tasks: five columns, rows of 5, 5 and 3, column gap 40", () => {
  const tasks = Array.from({ length: 13 }, (_, i) => ({ task_id: `t${i}` }));
  const { nodes } = layoutDag(plan(tasks), {}, {}, undefined, undefined);
  const rows = [0, 260, 520].map((y) => nodes.filter((node) => node.y === y).length);
  expect(rows).toEqual([5, 5, 3]);
  expect(nodes.length).toBe(13);
  expect(at(nodes, "t1").x - at(nodes, "t0").x).toBe(260);
  expect(at(nodes, "t0").x).toBe(-(5 * 220 + 4 * 40) / 2 + 110);
});

test("four variants get seed, merge and verify cards; a failed variant fails the verify once merged", () => {
  const tasks = [1, 2, 3, 4].map((n) => ({ task_id: `task-variant-00${n}`, execution: { agent_role: "CODE_GEN" } }));
  const states = { "task-variant-001": state("done"), "task-variant-002": state("failed"), "task-variant-003": state("done"), "task-variant-004": state("done") };
  const merged = { "__merge__": { id: "m", task_id: "system-merge", kind: "markdown", content: "" } };
  const { nodes, edges } = layoutDag(
    plan(tasks, { agent_specs: [{ role: "CODE_GEN", provider: "anthropic", model: "m-1" }] }),
    states,
    merged,
    undefined,
    undefined,
  );
  const seed = at(nodes, "__system_seed__");
  expect([seed.x, seed.y, at(nodes, "__system_merge__").y, at(nodes, "__system_verify__").y]).toEqual([0, -260, 260, 520]);
  expect(at(nodes, "__system_verify__").status).toBe("failed");
  expect(at(nodes, "__system_merge__").status).toBe("done");
  expect(at(nodes, "task-variant-001")).toMatchObject({ provider: "anthropic", model: "m-1", agentRole: "CODE_GEN" });
  expect(edges.length).toBe(4 + 4 + 1);
  const unmerged = layoutDag(plan(tasks), { ...states, "task-variant-002": state("done") }, {}, undefined, undefined).nodes;
  expect([at(unmerged, "__system_merge__").status, at(unmerged, "__system_verify__").status]).toEqual(["running", "queued"]);
  const complete = layoutDag(plan(tasks), {}, {}, undefined, "complete").nodes;
  expect([at(complete, "__system_merge__").status, at(complete, "__system_verify__").status]).toEqual(["done", "done"]);
});

test("a stored cancelled run shows running tasks aborted; the live view shows them running", () => {
  const tasks = [{ task_id: "task-variant-001" }, { task_id: "task-variant-002" }];
  const states = { "task-variant-001": state("running"), "task-variant-002": state("done") };
  const stored = layoutDag(plan(tasks), states, {}, undefined, "cancelled").nodes;
  expect(at(stored, "task-variant-001").status).toBe("aborted");
  expect(at(stored, "__system_merge__").status).toBe("queued");
  expect(at(layoutDag(plan(tasks), states, {}, undefined, undefined).nodes, "task-variant-001").status).toBe("running");
});

test("badges come from the task's artifact on the blackboard", () => {
  const board = { "task-dynamic-1": { id: "x", task_id: "task-dynamic-1", kind: "markdown", content: "", metadata: { fitness: { status: "pass" }, judge: { isWinner: true } } } };
  const [node] = layoutDag(plan([{ task_id: "task-dynamic-1" }]), {}, board, undefined, undefined).nodes;
  expect(node).toMatchObject({ verdict: "pass", judgeWinner: true, isDynamic: true });
});

test("a record without a plan lays its stored tasks out as a grid", () => {
  const tasks = Array.from({ length: 4 }, (_, i) => ({ id: `t${i}`, prompt: i === 0 ? "x".repeat(40) : "", status: i === 1 ? ("pending" as const) : ("done" as const), artifacts: [], createdAt: 0 }));
  const { nodes, edges } = layoutDag(undefined, {}, {}, tasks, undefined);
  expect(nodes.map((node) => [node.x, node.y, node.status])).toEqual([
    [-300, 0, "done"],
    [0, 0, "queued"],
    [300, 0, "done"],
    [-300, 260, "done"],
  ]);
  expect(nodes[0]!.title).toBe("x".repeat(32));
  expect(nodes[1]!.title).toBe("t1");
  expect(edges).toEqual([]);
  expect(layoutDag(undefined, {}, {}, [], undefined)).toEqual({ nodes: [], edges: [] });
});

test("fitting frames every card at the drawing area's aspect; zooming keeps the point under the pointer", () => {
  const { nodes } = layoutDag(plan([{ task_id: "A" }, { task_id: "B", depends_on: ["A"] }]), {}, {}, undefined, undefined);
  const view = fitView(nodes, 16 / 9);
  expect(view.width / view.height).toBeCloseTo(16 / 9);
  expect(view.x + view.width / 2).toBeCloseTo(0);
  expect(view.y + view.height / 2).toBeCloseTo(130);
  expect(view.height).toBe(480);
  const zoomed = zoomView(view, 1, { fx: 0.25, fy: 0.5 }, 0, 16 / 9);
  expect(zoomed.width).toBeCloseTo(view.width * 0.88);
  expect(zoomed.x + 0.25 * zoomed.width).toBeCloseTo(view.x + 0.25 * view.width);
  expect(zoomView(view, 40, { fx: 0.5, fy: 0.5 }, 0, 16 / 9).width).toBe(240);
  expect(zoomView(view, -80, { fx: 0.5, fy: 0.5 }, 3000, 16 / 9).width).toBe(12000);
});
