// The task graph's picture of one run: each task's depth, the cards' places
// by depth (rows of at most twelve, centred on x = 0), the three phase cards
// of a pure fan-out, the stopped-run reading of running tasks, and the camera
// over it all. Pure; the view only draws what these answer.

import type { Blackboard, Plan, RunStatus, RunTaskEntry, TaskState, TaskStatus } from "../app/types";

export const CARD_WIDTH = 220;
export const CARD_HEIGHT = 110;
/** Row centres are a card and a 150 gap apart. */
export const ROW_STEP = CARD_HEIGHT + 150;
export const MAX_ROW_CARDS = 12;

export interface DagNode {
  id: string;
  title: string;
  agentRole: string;
  provider: string;
  model: string;
  status: TaskStatus;
  attempts: number;
  error?: string;
  verdict?: string;
  judgeWinner: boolean;
  isDynamic: boolean;
  isSystem: boolean;
  depth: number;
  x: number;
  y: number;
}

export interface DagEdge {
  from: string;
  to: string;
}

export interface DagLayout {
  nodes: DagNode[];
  edges: DagEdge[];
}

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const INITIAL_VIEW: ViewBox = { x: -600, y: -100, width: 1200, height: 800 };

/** Depth of each task: one more than its deepest dependency in the plan; cycle members and what hangs on them 0. */
export function computeDagDepths(taskIds: readonly string[], dependencies: Record<string, readonly string[]>): Map<string, number> {
  const inPlan = new Set(taskIds);
  const depth = new Map<string, number>();
  for (let pass = 0; pass <= taskIds.length && depth.size < taskIds.length; pass += 1) {
    let placed = false;
    for (const id of taskIds) {
      if (depth.has(id)) continue;
      const deps = dependencies[id] ?? [];
      if (!deps.every((dep) => depth.has(dep) || !inPlan.has(dep))) continue;
      depth.set(id, Math.max(-1, ...deps.filter((dep) => depth.has(dep)).map((dep) => depth.get(dep)!)) + 1);
      placed = true;
    }
    if (!placed) break;
  }
  for (const id of taskIds) if (!depth.has(id)) depth.set(id, 0);
  return depth;
}

/** The column gap: 100 up to five cards in the widest level, then narrower down to 40. */
export function columnGap(widest: number): number {
  return widest <= 5 ? 100 : Math.max(40, 80 - (widest - 5) * 6);
}

function artifactFlags(blackboard: Blackboard, taskId: string): { verdict?: string; judgeWinner: boolean } {
  const metadata = blackboard[taskId]?.metadata as { fitness?: { status?: string }; judge?: { isWinner?: boolean } } | null | undefined;
  return { verdict: metadata?.fitness?.status, judgeWinner: metadata?.judge?.isWinner === true };
}

export interface PhaseFlags {
  allVariantsDone: boolean;
  anyFailed: boolean;
  historicallyComplete: boolean;
}

/** The seed, merge and verify cards of a pure fan-out, centred over the task cards, and their edges. */
export function addSystemPhaseNodes(taskNodes: readonly DagNode[], blackboard: Blackboard, flags: PhaseFlags): DagLayout {
  const xs = taskNodes.map((node) => node.x);
  const x = (Math.min(...xs) + Math.max(...xs)) / 2;
  const lowest = Math.max(...taskNodes.map((node) => node.y));
  const merged = "__merge__" in blackboard;
  const mergeStatus: TaskStatus = flags.historicallyComplete || merged ? "done" : flags.allVariantsDone ? "running" : "queued";
  const verifyStatus: TaskStatus = flags.historicallyComplete ? "done" : merged ? (flags.anyFailed ? "failed" : "done") : "queued";
  const phase = (id: string, title: string, agentRole: string, model: string, y: number, depth: number, status: TaskStatus): DagNode => ({
    id,
    title,
    agentRole,
    provider: "system",
    model,
    status,
    attempts: 0,
    judgeWinner: false,
    isDynamic: false,
    isSystem: true,
    depth,
    x,
    y,
  });
  const nodes = [
    phase("__system_seed__", "Plan & dispatch", "System Planner", "planner", taskNodes[0]!.y - ROW_STEP, -2, "done"),
    phase("__system_merge__", "Merge artifacts", "System Aggregator", "merger", lowest + ROW_STEP, 99, mergeStatus),
    phase("__system_verify__", "Verify output", "System Verifier", "verifier", lowest + 2 * ROW_STEP, 100, verifyStatus),
  ];
  const edges: DagEdge[] = [
    ...taskNodes.map((node) => ({ from: "__system_seed__", to: node.id })),
    ...taskNodes.map((node) => ({ from: node.id, to: "__system_merge__" })),
    { from: "__system_merge__", to: "__system_verify__" },
  ];
  return { nodes, edges };
}

function planLayout(plan: Plan, states: Record<string, TaskState>, blackboard: Blackboard, runStatus: RunStatus | undefined): DagLayout {
  const ids = plan.tasks.map((task) => task.task_id);
  const dependencies: Record<string, string[]> = {};
  for (const task of plan.tasks) dependencies[task.task_id] = [...(task.depends_on ?? [])];
  for (const edge of plan.edges ?? []) dependencies[edge.to]?.push(edge.from);
  const depths = computeDagDepths(ids, dependencies);
  const groups = new Map<number, string[]>();
  for (const id of ids) groups.set(depths.get(id)!, [...(groups.get(depths.get(id)!) ?? []), id]);
  const widest = Math.max(1, ...[...groups.values()].map((group) => group.length));
  const gap = columnGap(widest);
  const place = new Map<string, { x: number; y: number }>();
  let firstRow = 0;
  for (const depth of [...groups.keys()].sort((a, b) => a - b)) {
    const group = groups.get(depth)!;
    const columns = group.length <= MAX_ROW_CARDS ? group.length : Math.ceil(Math.sqrt(1.6 * group.length));
    const left = -(columns * CARD_WIDTH + (columns - 1) * gap) / 2;
    group.forEach((id, i) => {
      place.set(id, { x: left + (i % columns) * (CARD_WIDTH + gap) + CARD_WIDTH / 2, y: (firstRow + Math.floor(i / columns)) * ROW_STEP });
    });
    firstRow += Math.ceil(group.length / columns);
  }
  const specs = plan.agent_specs ?? [];
  const nodes: DagNode[] = plan.tasks.map((task) => {
    const role = task.execution?.agent_role ?? "";
    const spec = specs.find((entry) => entry.role === role);
    const state = states[task.task_id];
    return {
      id: task.task_id,
      title: task.title ?? "",
      agentRole: role,
      provider: spec?.provider ?? "google",
      model: spec?.model ?? "—",
      status: state?.status ?? "queued",
      attempts: state?.attempts ?? 0,
      error: state?.error,
      ...artifactFlags(blackboard, task.task_id),
      isDynamic: task.task_id.includes("dynamic"),
      isSystem: false,
      depth: depths.get(task.task_id)!,
      ...place.get(task.task_id)!,
    };
  });
  const edges: DagEdge[] = [];
  const seen = new Set<string>();
  const addEdge = (from: string, to: string) => {
    const key = from + "\u0000" + to;
    if (!seen.has(key)) {
      seen.add(key);
      edges.push({ from, to });
    }
  };
  for (const task of plan.tasks) for (const dep of task.depends_on ?? []) addEdge(dep, task.task_id);
  for (const edge of plan.edges ?? []) addEdge(edge.from, edge.to);
  const pureFanOut =
    plan.tasks.length > 1 &&
    plan.tasks.every((task) => task.task_id.startsWith("task-variant-") && (task.depends_on ?? []).length === 0);
  if (pureFanOut) {
    const phases = addSystemPhaseNodes(nodes, blackboard, {
      allVariantsDone: plan.tasks.every((task) => states[task.task_id]?.status === "done"),
      anyFailed: plan.tasks.some((task) => states[task.task_id]?.status === "failed"),
      historicallyComplete: runStatus === "complete",
    });
    nodes.push(...phases.nodes);
    edges.push(...phases.edges);
  }
  return { nodes, edges };
}

function storedGrid(tasks: readonly RunTaskEntry[]): DagLayout {
  const columns = Math.max(3, Math.ceil(Math.sqrt(tasks.length)));
  const nodes = tasks.map((task, i): DagNode => ({
    id: task.id,
    title: task.prompt ? task.prompt.slice(0, 32) : task.id,
    agentRole: "—",
    provider: "google",
    model: (task as { model?: string }).model || "—",
    status: task.status === "pending" ? "queued" : (task.status ?? "done"),
    attempts: task.attempts ?? 0,
    error: task.error,
    judgeWinner: false,
    isDynamic: task.id.includes("dynamic"),
    isSystem: false,
    depth: Math.floor(i / columns),
    x: ((i % columns) - (columns - 1) / 2) * 300,
    y: Math.floor(i / columns) * ROW_STEP,
  }));
  return { nodes, edges: [] };
}

/** The cards and arrows of a run; `runStatus` is the stored status, given only when no live view is drawn. */
export function layoutDag(
  plan: Plan | undefined,
  taskStates: Record<string, TaskState>,
  blackboard: Blackboard,
  storedTasks: readonly RunTaskEntry[] | undefined,
  runStatus: RunStatus | undefined,
): DagLayout {
  const layout =
    plan && plan.tasks.length > 0
      ? planLayout(plan, taskStates, blackboard, runStatus)
      : storedTasks && storedTasks.length > 0
        ? storedGrid(storedTasks)
        : { nodes: [], edges: [] };
  if (runStatus === "error" || runStatus === "cancelled")
    for (const node of layout.nodes) if (node.status === "running") node.status = "aborted";
  return layout;
}

/** The distance between the outermost card centres. */
export function layoutExtent(nodes: readonly DagNode[]): { width: number; height: number } {
  if (nodes.length === 0) return { width: 0, height: 0 };
  const xs = nodes.map((node) => node.x);
  const ys = nodes.map((node) => node.y);
  return { width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
}

/** The box that shows every card with a margin, at the drawing area's aspect ratio. */
export function fitView(nodes: readonly DagNode[], aspect: number): ViewBox {
  if (nodes.length === 0) return INITIAL_VIEW;
  const xs = nodes.map((node) => node.x);
  const ys = nodes.map((node) => node.y);
  const minX = Math.min(...xs) - CARD_WIDTH;
  const maxX = Math.max(...xs) + CARD_WIDTH;
  const minY = Math.min(...ys) - CARD_HEIGHT;
  const maxY = Math.max(...ys) + CARD_HEIGHT;
  let width = Math.max(600, maxX - minX);
  let height = Math.max(400, maxY - minY);
  if (width / height < aspect) width = height * aspect;
  else height = width / aspect;
  return { x: (minX + maxX) / 2 - width / 2, y: (minY + maxY) / 2 - height / 2, width, height };
}

/**
 * The box zoomed by wheel steps around a point given as fractions of the box (the point stays put): each
 * step up 0.88 of the width, each step down 1.14; the width between 240 and max(8,000, 4 × the layout's width).
 */
export function zoomView(view: ViewBox, stepsUp: number, at: { fx: number; fy: number }, layoutWidth: number, aspect: number): ViewBox {
  const factor = stepsUp >= 0 ? Math.pow(0.88, stepsUp) : Math.pow(1.14, -stepsUp);
  const maxWidth = Math.max(8000, 4 * Math.max(600, layoutWidth));
  const width = Math.min(maxWidth, Math.max(240, view.width * factor));
  const height = width / aspect;
  const px = view.x + at.fx * view.width;
  const py = view.y + at.fy * view.height;
  return { x: px - at.fx * width, y: py - at.fy * height, width, height };
}
