import { render } from "preact";
import { TICK_MS } from "../foundation/frameTicker";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ArtifactViewerHost } from "../artifacts/ArtifactViewerHost";
import { DEFAULT_MARKOVIAN_CONFIG, IDLE_PROGRESS, type MarkovianRun } from "../chunked/types";
import { createScreen, type Screen } from "../app/screen";
import type { ArtifactRecord, Plan, RunRecord } from "../app/types";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { TaskInspectorHost } from "./TaskInspectorHost";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let handlers: Record<string, Handler>;
let stored: ArtifactRecord[];

const plan: Plan = {
  run_id: "r1",
  tasks: [
    { task_id: "task-variant-001", title: "Variant one", execution: { agent_role: "writer" } },
    { task_id: "task-variant-002", title: "Variant two", execution: { agent_role: "writer" } },
  ],
  agent_specs: [{ role: "writer", provider: "anthropic", model: "m-1" }],
};

function record(id: string, taskId: string, extra: Partial<ArtifactRecord["metadata"]> = {}): ArtifactRecord {
  return { id, name: "Variant", type: "md", content: "content of " + id, createdAt: 1, updatedAt: 1, version: 1, prompt: "p", score: 0.9, metadata: { runId: "r1", taskId, ...extra } };
}

const storedRun: RunRecord = {
  id: "r1",
  name: "Zorne r1",
  prompt: "Write it",
  status: "complete",
  tasks: [],
  createdAt: 1,
  updatedAt: 2,
  plan,
  taskStates: { "task-variant-001": { status: "failed", attempts: 1, assigned_agent_role: "writer", error: "boom" } },
} as RunRecord;

beforeEach(() => {
  stored = [];
  handlers = { "runs.get": () => ({ run: storedRun, artifacts: stored }), "chunked.progress.get": () => IDLE_PROGRESS, "models.available": () => [] };
  shell = installFakeShell(({ message }) => {
    const name = String(message.method);
    const handler = handlers[name];
    if (!handler) return JSON.stringify({ ok: false, error: { code: "not_found", message: name } });
    try {
      return JSON.stringify({ ok: true, value: handler((message.params ?? {}) as Record<string, unknown>) ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error: { code: "refused", message: (error as Error).message } });
    }
  });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  shell.uninstall();
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
/** Past a tick of the page ticker, which applies a run read back after an operation. */
const settleTick = () => act(async () => new Promise((resolve) => setTimeout(resolve, TICK_MS + 20)));
const button = (label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;
const calls = (name: string) => shell.posted.filter((p) => p.message.method === name).map((p) => p.message.params as Record<string, unknown>);

function openOn(taskId: string, artifacts: ArtifactRecord[], ask?: (question: string) => boolean): Screen {
  const screen = createScreen();
  screen.openedRun.value = storedRun;
  screen.currentRunId.value = "r1";
  screen.artifacts.value = artifacts;
  stored = artifacts;
  screen.inspectorTaskId.value = taskId;
  act(() => render(<TaskInspectorHost screen={screen} ask={ask} />, root));
  return screen;
}

test("Retry runs the task in the core and its new artifact replaces the older one on screen", async () => {
  const fresh = record("art-new", "task-variant-001", { retried: true } as Partial<ArtifactRecord["metadata"]>);
  handlers["runs.retryTask"] = () => {
    stored = [fresh, ...stored.filter((entry) => entry.id !== "art-old")];
    return { artifact: fresh, deletedArtifactIds: ["art-old"] };
  };
  const screen = openOn("task-variant-001", [record("art-old", "task-variant-001"), record("art-2", "task-variant-002")]);
  await act(async () => button("Retry").click());
  await settle();
  expect(calls("runs.retryTask")).toEqual([{ runId: "r1", taskId: "task-variant-001" }]);
  expect(screen.artifacts.value.map((entry) => entry.id)).toEqual(["art-new", "art-2"]);
  expect(calls("runs.get")).toEqual([{ runId: "r1" }]);
  expect(root.querySelector('[role="alert"]')).toBeNull();
});

test.each([
  ["Retry", "runs.retryTask", "No agent spec for role writer."],
  ["Reset to standby", "runs.resetTask", "Task task-variant-001 is currently running — wait for it to finish or cancel the run first."],
  ["Reset downstream", "runs.resetDownstreamCheck", "No run with id r1"],
])("%s shows the core's refusal in the footer", async (label, method, message) => {
  handlers[method] = () => {
    throw new Error(message);
  };
  const screen = openOn("task-variant-001", [record("art-old", "task-variant-001")]);
  await act(async () => button(label).click());
  await settle();
  expect(root.querySelector('[role="alert"]')!.textContent).toBe(message);
  expect(screen.inspectorTaskId.value).toBe("task-variant-001");
  expect(screen.artifacts.value.map((entry) => entry.id)).toEqual(["art-old"]);
});

test("Reset to standby clears the task's artifacts from the screen and unselects them", async () => {
  handlers["runs.resetTask"] = () => {
    stored = stored.filter((entry) => entry.id !== "art-old");
    return { deletedArtifactIds: ["art-old"] };
  };
  const screen = openOn("task-variant-001", [record("art-old", "task-variant-001"), record("art-2", "task-variant-002")]);
  screen.selectedArtifactId.value = "art-old";
  await act(async () => button("Reset to standby").click());
  await settle();
  expect(calls("runs.resetTask")).toEqual([{ runId: "r1", taskId: "task-variant-001" }]);
  expect(screen.artifacts.value.map((entry) => entry.id)).toEqual(["art-2"]);
  expect(screen.selectedArtifactId.value).toBeNull();
});

const question = "Reset 1 downstream task to standby?\n\nAffected: task-variant-002";

test.each([
  [false, [], ["art-1", "art-2"], null],
  [true, [{ runId: "r1", taskId: "task-variant-001" }], ["art-1"], "Reset 1 downstream task to standby."],
])("Reset downstream asks the core's question first (answer %s)", async (answer, resets, left, notice) => {
  handlers["runs.resetDownstreamCheck"] = () => ({ taskIds: ["task-variant-002"], question });
  handlers["runs.resetDownstream"] = () => {
    stored = stored.filter((entry) => entry.metadata.taskId !== "task-variant-002");
    return { notice: "Reset 1 downstream task to standby." };
  };
  const ask = vi.fn(() => answer);
  const screen = openOn("task-variant-001", [record("art-1", "task-variant-001"), record("art-2", "task-variant-002")], ask);
  await act(async () => button("Reset downstream").click());
  await settle();
  expect(ask).toHaveBeenCalledWith(question);
  expect(calls("runs.resetDownstream")).toEqual(resets);
  expect(screen.artifacts.value.map((entry) => entry.id)).toEqual(left);
  expect(screen.notice.value).toBe(notice);
});

test("Reset downstream with nothing to reset shows the core's banner and asks nothing", async () => {
  handlers["runs.resetDownstreamCheck"] = () => ({ banner: "No downstream tasks to reset from this anchor." });
  const ask = vi.fn(() => true);
  const screen = openOn("task-variant-002", []);
  await act(async () => button("Reset downstream").click());
  await settle();
  expect(ask).not.toHaveBeenCalled();
  expect(calls("runs.resetDownstream")).toEqual([]);
  expect(screen.banner.value?.text).toBe("No downstream tasks to reset from this anchor.");
});

test("the output's link opens the task's stored artifact in the viewer and closes the inspector", () => {
  const screen = openOn("task-variant-002", [record("art-1", "task-variant-001"), record("art-2", "task-variant-002")]);
  act(() => button("Open in inspector").click());
  expect(screen.selectedArtifactId.value).toBe("art-2");
  expect(screen.inspectorTaskId.value).toBeNull();
});

test("a live artifact without a stored record opens through an unstored record", () => {
  const screen = createScreen();
  screen.openedRun.value = storedRun;
  screen.currentRunId.value = "r1";
  screen.liveView.value = {
    run_id: "r1",
    plan,
    taskStates: { "task-variant-002": { status: "done", attempts: 1, assigned_agent_role: "writer" } },
    blackboard: { "task-variant-002": { id: "live-2", task_id: "task-variant-002", kind: "md", content: "live words" } },
  };
  screen.inspectorTaskId.value = "task-variant-002";
  act(() => render(<TaskInspectorHost screen={screen} />, root));
  act(() => button("Open in inspector").click());
  expect(screen.selectedArtifactId.value).toBe("live-2");
  expect(screen.unstoredArtifact.value).toMatchObject({ id: "live-2", name: "Variant 2", type: "md", version: 1, prompt: "Write it", score: 0.85, metadata: { runId: "r1", taskId: "task-variant-002" } });
  act(() => render(<ArtifactViewerHost screen={screen} />, root));
  expect(root.textContent).toContain("Variant 2");
  expect(calls("storage.saveArtifact")).toEqual([]);
});

function chain(id: string): MarkovianRun {
  return {
    id,
    timestamp: Date.UTC(2026, 0, 5, 15, 30),
    prompt: "[task task-variant-001] USER PROMPT: bridges",
    mode: "ARCHITECT",
    chunks: [1000, 1000, 1000].map((tokens, i) => ({ id: i + 1, tokens, carryover: i === 0 ? "" : `state ${i}`, content: `chunk ${i + 1}` })),
    totalTokensUsed: 3000,
    totalTokensSaved: 0,
    efficiencyPercent: 50,
    durationMs: 9000,
    completed: true,
    modelId: "m-1",
    configSnapshot: DEFAULT_MARKOVIAN_CONFIG,
  };
}

test.each([
  ["task-variant-001", "3"],
  ["task-variant-002", null],
])("the Telemetry tab of %s shows the chunked chain its artifact names", async (taskId, depth) => {
  handlers["storage.getMarkovianRun"] = (params) => (params.id === "markov-1" ? chain("markov-1") : null);
  openOn(taskId, [record("art-1", "task-variant-001", { markovianRunId: "markov-1" }), record("art-2", "task-variant-002")]);
  expect(root.querySelector('[data-testid="token-economy"]')).toBeNull();
  await act(async () => button("Telemetry").click());
  await settle();
  expect(root.querySelector('[role="tab"][aria-selected="true"]')!.textContent).toBe("Telemetry");
  if (depth) {
    expect(root.querySelector('[data-testid="depth"]')!.textContent).toBe(depth);
  } else {
    expect(root.textContent).toContain("No telemetry for this task");
    expect(calls("storage.getMarkovianRun")).toEqual([]);
  }
  await act(async () => button("Overview").click());
  expect(root.textContent).toContain("Artifact preview");
});

test("the model selector pins a model to the task through the core, and Reset clears the pin", async () => {
  let current: RunRecord = storedRun;
  handlers["runs.get"] = () => ({ run: current, artifacts: stored });
  handlers["models.available"] = () => [
    { id: "z-1", name: "Zeta", provider: "openai" },
    { id: "a-1", name: "Alpha", provider: "openai" },
    { id: "g-1", name: "Gem", provider: "google" },
  ];
  handlers["runs.changeModel"] = (params) => {
    const tasks = plan.tasks.map((task) =>
      task.task_id === params.taskId ? { ...task, model_override: params.modelId as string | undefined } : task,
    );
    current = { ...storedRun, plan: { ...plan, tasks } } as RunRecord;
    return {};
  };
  openOn("task-variant-002", []);
  await settle();
  const select = () => root.querySelector<HTMLSelectElement>('select[aria-label="Model for this task"]')!;
  // Sorted by provider then name; the role's model, not offered by the registry, is listed too.
  expect([...select().options].map((option) => option.textContent)).toEqual(["", "m-1 · anthropic", "Gem · google", "Alpha · openai", "Zeta · openai"]);
  expect(select().value).toBe("m-1");
  expect(button("Reset")).toBeUndefined();

  select().value = "g-1";
  await act(async () => void select().dispatchEvent(new Event("change", { bubbles: true })));
  await settleTick();
  expect(calls("runs.changeModel")).toEqual([{ runId: "r1", taskId: "task-variant-002", modelId: "g-1" }]);
  expect(select().value).toBe("g-1");
  expect(root.textContent).toContain("override");

  await act(async () => button("Reset").click());
  await settleTick();
  expect(calls("runs.changeModel").at(-1)).toEqual({ runId: "r1", taskId: "task-variant-002" });
  expect(select().value).toBe("m-1");
});

test("the model selector waits while the task runs", async () => {
  handlers["models.available"] = () => [];
  const running = { ...storedRun, taskStates: { "task-variant-001": { status: "running", attempts: 1, assigned_agent_role: "writer" } } } as RunRecord;
  const screen = createScreen();
  screen.openedRun.value = running;
  screen.currentRunId.value = "r1";
  screen.inspectorTaskId.value = "task-variant-001";
  act(() => render(<TaskInspectorHost screen={screen} />, root));
  await settle();
  const select = root.querySelector<HTMLSelectElement>('select[aria-label="Model for this task"]')!;
  expect(select.disabled).toBe(true);
  expect(select.title).toBe("Wait for this task to finish before swapping models.");
});
