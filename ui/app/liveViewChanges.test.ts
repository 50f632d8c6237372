import { expect, test } from "vitest";
import { applyLiveChanges, nextLiveView, type LiveViewChanges } from "./liveViewChanges";
import type { LiveRunView } from "./types";

function base(): LiveRunView {
  return {
    run_id: "r1",
    plan: { run_id: "r1", tasks: [{ task_id: "a" }, { task_id: "b" }] },
    taskStates: { a: { status: "running", attempts: 1, assigned_agent_role: "CODE_GEN" }, b: { status: "queued", attempts: 0, assigned_agent_role: "CODE_GEN" } },
    blackboard: { old: { id: "o", task_id: "old", kind: "markdown", content: "old" } },
    streamingArtifacts: { a: "Hel" },
  };
}

const cases: [string, LiveViewChanges, (view: LiveRunView) => unknown, unknown][] = [
  ["appended text follows the text so far", { streamAppend: { a: "lo" } }, (v) => v.streamingArtifacts, { a: "Hello" }],
  ["a new stream starts with its whole text", { streamSet: { b: "Bo" } }, (v) => v.streamingArtifacts, { a: "Hel", b: "Bo" }],
  ["a replaced stream takes the new text", { streamSet: { a: "Bye" } }, (v) => v.streamingArtifacts, { a: "Bye" }],
  ["the last stream to end leaves no streams", { streamEnded: ["a"] }, (v) => "streamingArtifacts" in v, false],
  ["a changed state replaces only its task", { taskStates: { b: { status: "done", attempts: 1, assigned_agent_role: "CODE_GEN" } } }, (v) => [v.taskStates.a?.status, v.taskStates.b?.status], ["running", "done"]],
  ["a landed artifact joins the board", { blackboard: { b: { id: "x", task_id: "b", kind: "markdown", content: "B" } } }, (v) => Object.keys(v.blackboard), ["old", "b"]],
  ["a removed entry leaves the board", { blackboardRemoved: ["old"] }, (v) => Object.keys(v.blackboard), []],
  ["a new plan replaces the plan", { plan: { run_id: "r1", tasks: [{ task_id: "a" }, { task_id: "b" }, { task_id: "c" }] } }, (v) => v.plan.tasks.length, 3],
];

test.each(cases)("%s", (_name, changes, read, expected) => {
  const before = base();
  const after = applyLiveChanges(before, changes);
  expect(read(after)).toEqual(expected);
  expect(before).toEqual(base());
});

test("a whole view replaces the one before; changes without a view before lead nowhere", () => {
  const view = base();
  expect(nextLiveView(undefined, { view })).toBe(view);
  expect(nextLiveView(undefined, { changes: { streamAppend: { a: "x" } } })).toBeNull();
  expect(nextLiveView(view, { changes: { streamAppend: { a: "p" } } })?.streamingArtifacts).toEqual({ a: "Help" });
});
