import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { LiveRunView, RunRecord } from "../app/types";
import { DagView } from "./DagView";

let root: HTMLDivElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

function record(extra: Partial<RunRecord> = {}): RunRecord {
  return { id: "r1", name: "n", prompt: "p", status: "complete", tasks: [], createdAt: 0, updatedAt: 0, ...extra };
}

const live: LiveRunView = {
  run_id: "r1",
  plan: {
    run_id: "r1",
    tasks: [
      { task_id: "task-a", title: "Outline the landing page", execution: { agent_role: "writer" } },
      { task_id: "task-dynamic-b", title: "Check", depends_on: ["task-a"], execution: { agent_role: "writer" } },
    ],
    agent_specs: [{ role: "writer", provider: "openrouter", model: "a-very-long-model-name-for-cards" }],
  },
  taskStates: {
    "task-a": { status: "failed", attempts: 2, assigned_agent_role: "writer", error: "quota exceeded on every route" },
    "task-dynamic-b": { status: "running", attempts: 1, assigned_agent_role: "writer" },
  },
  blackboard: {},
};

test("each card is a button with its name, tooltip and status; a click opens the task", () => {
  const onNodeClick = vi.fn();
  act(() => render(<DagView run={record({ status: "executing" })} live={live} selectedTaskId="task-a" onNodeClick={onNodeClick} />, root));
  const card = root.querySelector<HTMLButtonElement>('button[data-task-id="task-a"]')!;
  expect(card.getAttribute("aria-label")).toBe("Outline the landing page — failed");
  expect(card.title).toBe(
    "task-a · Outline the landing page\nrole: writer\nprovider: openrouter / a-very-long-model-name-for-cards\nstatus: failed (attempt 2)\nerror: quota exceeded on every route\n\nClick to open artifact",
  );
  expect(root.querySelector('[data-task-id="task-dynamic-b"]')!.getAttribute("data-status")).toBe("running");
  expect(root.querySelector('canvas[aria-label="Zorne task DAG"]')).toBeTruthy();
  expect(root.querySelector('[data-testid="dag-counters"]')!.textContent).toBe("queued 0running 1done 0failed 1");
  act(() => card.click());
  act(() => root.querySelector<HTMLButtonElement>('[data-task-id="task-dynamic-b"]')!.click());
  expect(onNodeClick.mock.calls).toEqual([["task-a"], ["task-dynamic-b"]]);
});

test("a live view of another run is not drawn over the open record", () => {
  act(() => render(<DagView run={record({ id: "other" })} live={live} selectedTaskId={null} onNodeClick={() => {}} />, root));
  expect(root.textContent).toContain("No saved DAG for this run");
  expect(root.textContent).toContain("This run has no stored task topology — it may predate DAG persistence or used the direct execution path.");
  act(() => render(<DagView run={null} live={null} selectedTaskId={null} onNodeClick={() => {}} />, root));
  expect(root.textContent).toContain("No active zorne");
  expect(root.textContent).toContain("Run a prompt — the live DAG appears here.");
});

/** The cards' layer maps view units to the screen: [scale, offsetX, offsetY]. */
function camera(): number[] {
  const matrix = root.querySelector<HTMLElement>('[data-task-id="task-a"]')!.parentElement!.style.transform;
  const [scale, , , , x, y] = matrix.slice("matrix(".length, -1).split(",").map(Number);
  return [scale!, x!, y!];
}
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

test("the camera fits the run, and a wheel step zooms in", () => {
  act(() => render(<DagView run={record()} live={live} selectedTaskId={null} onNodeClick={() => {}} />, root));
  const fitted = camera()[0]!;
  // Two rows of one card: the fitted box is 480 high, widened to the 1280 × 720 fallback area.
  expect(fitted).toBeCloseTo(1280 / (480 * (1280 / 720)));
  const frame = root.querySelector('[data-testid="dag-view"]')!;
  act(() => void frame.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true })));
  expect(camera()[0]).toBeCloseTo(fitted / 0.88);
  act(() => root.querySelector<HTMLButtonElement>('button[title="Reset camera to fit all nodes"]')!.click());
  expect(camera()[0]).toBeCloseTo(fitted);
});

test("a drag moves the cards' buttons where the pointer left the picture, once it ends", async () => {
  act(() => render(<DagView run={record()} live={live} selectedTaskId={null} onNodeClick={() => {}} />, root));
  const frame = root.querySelector<HTMLElement>('[data-testid="dag-view"]')!;
  frame.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1280, height: 720, right: 1280, bottom: 720, x: 0, y: 0, toJSON: () => ({}) });
  const [scale, before] = camera();
  const pointer = (type: string, x: number) => act(() => void frame.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: 300, buttons: type === "pointerup" ? 0 : 1 })));
  pointer("pointerdown", 100);
  pointer("pointermove", 140);
  pointer("pointermove", 160);
  await nextFrame();
  expect(camera()).toEqual([scale, before, camera()[2]]);
  pointer("pointerup", 160);
  await nextFrame();
  expect(camera()[0]).toBeCloseTo(scale!);
  expect(camera()[1]).toBeCloseTo(before! + 60);
});

test("the last live view of a run that ended reads with the run's stored status", () => {
  // A tool run's fan-out of Doer tasks: every task done, nothing ever merged.
  const doers = ["task-variant-001", "task-variant-002"];
  const ended: LiveRunView = {
    run_id: "r1",
    plan: { run_id: "r1", tasks: doers.map((id) => ({ task_id: id, title: "Doer", execution: { agent_role: "Doer" } })) },
    taskStates: Object.fromEntries(doers.map((id) => [id, { status: id.endsWith("1") ? "done" : "running", attempts: 1, assigned_agent_role: "Doer" }])),
    blackboard: {},
  };
  const cases: { status: RunRecord["status"]; counters: string }[] = [
    { status: "executing", counters: "queued 2running 1done 2" },
    { status: "complete", counters: "queued 0running 1done 4" },
    { status: "cancelled", counters: "queued 2running 0done 2aborted 1" },
  ];
  for (const c of cases) {
    act(() => render(<DagView run={record({ status: c.status })} live={ended} selectedTaskId={null} onNodeClick={() => {}} />, root));
    expect(root.querySelector('[data-testid="dag-counters"]')!.textContent, c.status).toBe(c.counters);
  }
  const finished = { ...ended, taskStates: Object.fromEntries(doers.map((id) => [id, { status: "done" as const, attempts: 1, assigned_agent_role: "Doer" }])) };
  act(() => render(<DagView run={record({ status: "complete" })} live={finished} selectedTaskId={null} onNodeClick={() => {}} />, root));
  expect(root.querySelector('[data-testid="dag-counters"]')!.textContent).toBe("queued 0running 0done 5");
});

test("the canvas names the moment its animation shows: a drag's frames keep it, a live paint moves it on", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance", "requestAnimationFrame", "cancelAnimationFrame"] });
  // The ticker beats on the clock's half seconds.
  vi.setSystemTime(Date.UTC(2026, 0, 1));
  try {
    // A 2D context that draws nothing.
    const context = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, name) => (name in target ? target[name] : () => {}),
      set: (target, name, value) => ((target[name] = value), true),
    });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    act(() => render(<DagView run={record({ status: "executing" })} live={live} selectedTaskId={null} onNodeClick={() => {}} />, root));
    const frame = root.querySelector<HTMLElement>('[data-testid="dag-view"]')!;
    Object.defineProperties(frame, { clientWidth: { value: 1280 }, clientHeight: { value: 720 } });
    const canvas = root.querySelector("canvas")!;
    const frames = (count: number) => act(() => void vi.advanceTimersByTime(count * 16));
    // The first live paint comes at a tick; one that comes too soon after a paint waits for the next.
    frames(70);
    const shown = canvas.dataset.animationTime;
    expect(Number(shown)).toBeGreaterThan(0);
    const pointer = (type: string, x: number) => act(() => void frame.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: 300, buttons: 1 })));
    pointer("pointerdown", 100);
    pointer("pointermove", 140);
    frames(1);
    pointer("pointermove", 160);
    frames(1);
    expect(canvas.dataset.animationTime).toBe(shown);
    pointer("pointerup", 160);
    frames(70);
    expect(Number(canvas.dataset.animationTime)).toBeGreaterThan(Number(shown));
  } finally {
    vi.useRealTimers();
  }
});
