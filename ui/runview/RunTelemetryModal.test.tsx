import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import type { RunRecord } from "../app/types";
import { RunTelemetryModal } from "./RunTelemetryModal";

let root: HTMLDivElement;
let shell: FakeShell;
let stored: unknown[];
beforeEach(() => {
  stored = [];
  shell = installFakeShell(() => JSON.stringify({ ok: true, value: stored }));
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  shell.uninstall();
});

const record = (extra: Partial<RunRecord>): RunRecord => ({ id: "r1", name: "Zorne r1", prompt: "a bakery page", status: "complete", tasks: [], createdAt: 0, updatedAt: 0, ...extra });
const tile = (label: string) => root.querySelector(`[data-testid="report-tile-${label}"]`)!;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

test("a record without telemetry shows dashes, no agents and only the tally", async () => {
  act(() => render(<RunTelemetryModal run={record({ taskStates: { a: { status: "done", attempts: 1, assigned_agent_role: "r" } } })} onClose={() => {}} />, root));
  await flush();
  expect(tile("Verified output").textContent).toBe("Verified output—");
  expect(tile("Spend").textContent).toBe("Spend—");
  expect(tile("Dynamic agents").textContent).toBe("Dynamic agents0");
  expect(tile("Tasks").textContent).toBe("Tasks1/1all settled");
  expect(root.querySelectorAll("section").length).toBe(0);
});

test("a full record explains each section in order", async () => {
  stored = [
    { id: "w1", name: "Variant 2", type: "md", content: "", createdAt: 0, updatedAt: 0, version: 1, prompt: "", score: 0, metadata: { runId: "r1", judge: { kind: "markdown", rank: 0, isWinner: true, panel: "3 judges", critique: "Warmest copy" } } },
    { id: "w2", name: "Variant 3", type: "md", content: "", createdAt: 0, updatedAt: 0, version: 1, prompt: "", score: 0, metadata: { runId: "r1", judge: { kind: "markdown", rank: 1, isWinner: false } } },
  ];
  const run = record({
    plan: { run_id: "r1", tasks: [{ task_id: "a" }, { task_id: "b" }], edges: [{ from: "a", to: "b" }] },
    taskStates: { a: { status: "done", attempts: 1, assigned_agent_role: "r" }, b: { status: "failed", attempts: 2, assigned_agent_role: "r" } },
    telemetry: {
      verified_output_rate: 0.5,
      fitness_counts: { pass: 1, fail: 1, skip: 0 },
      generations: [{ generation: 1, score: 0.4 }, { generation: 2, score: 0.8 }],
      evolution_stopped_reason: "plateau",
      bracket_merge: { levels: [2, 1], synthesisCalls: 1 },
      steering: ["shorter", "warmer"],
      budget: { budgetUsd: 2, spentUsd: 0.0421, hit: false },
      baseline: { verdict: { status: "fail", reason: "no CTA" } },
      cost: { costUsd: 0.0421, calls: 3, inputTokens: 1500, outputTokens: 1000, byModel: { cheap: { calls: 2, costUsd: 0.01 }, big: { calls: 1, costUsd: 0.03 } } },
    },
  });
  act(() => render(<RunTelemetryModal run={run} onClose={() => {}} />, root));
  await flush();
  expect(tile("Verified output").textContent).toBe("Verified output50%1 pass · 1 fail · 0 skip");
  expect(tile("Tasks").textContent).toBe("Tasks1/21 failed · depth 2 · peak ×1");
  expect(tile("Spend").textContent).toBe("Spend$0.0423 calls · 3k tok");
  const sections = [...root.querySelectorAll("section")].map((section) => section.querySelector("h3")!.textContent);
  expect(sections).toEqual(["Generations (stopped: plateau)", "Why it won", "Single-shot baseline", "What the run survived", "Live steering", "Spend by model", "Failed tasks"]);
  const heights = [...root.querySelectorAll<HTMLElement>('[data-testid="generation-bars"] span[style]')].map((bar) => bar.style.height);
  expect(heights).toEqual(["28px", "56px"]);
  expect(root.textContent).toContain("Bracket merge: 2 → 1 over 1 level (1 synthesis calls)");
  expect(root.textContent).toContain("Warmest copy");
  expect(root.textContent).not.toContain("Variant 3");
  expect(root.textContent).toContain("The one-plain-call control graded FAIL — no CTA · the zorne's verified rate was 50%");
  expect(root.textContent).toContain("Spend cap $2.00 — finished at $0.042, inside the cap");
  expect(root.textContent).toContain("1. shorter2. warmer");
  const models = [...root.querySelectorAll("section")][5]!.textContent;
  expect(models!.indexOf("big")).toBeLessThan(models!.indexOf("cheap"));
  expect(root.textContent).toContain("bno error recorded");
});
