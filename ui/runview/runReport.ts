// What the run report derives from a stored run: the task tally, the shape of
// its graph, money and token texts, the generation bars and the bracket-merge
// line. Pure.

import type { Plan, TaskState } from "../app/types";

export interface DagShape {
  depth: number;
  peakWidth: number;
  tasks: number;
}

/** The plan's parallelism levels over its edges; a cycle makes one level of every task. */
export function parallelismLevels(plan: Plan): string[][] {
  const ids = plan.tasks.map((task) => task.task_id);
  const inPlan = new Set(ids);
  const dependsOn = new Map<string, Set<string>>(ids.map((id) => [id, new Set()]));
  for (const edge of plan.edges ?? []) if (inPlan.has(edge.from) && inPlan.has(edge.to)) dependsOn.get(edge.to)!.add(edge.from);
  const remaining = new Map(ids.map((id) => [id, dependsOn.get(id)!.size]));
  const order: string[] = [];
  const emitted = new Set<string>();
  for (;;) {
    const next = ids.find((id) => !emitted.has(id) && remaining.get(id) === 0);
    if (next === undefined) break;
    emitted.add(next);
    order.push(next);
    for (const id of ids) if (dependsOn.get(id)!.has(next)) remaining.set(id, remaining.get(id)! - 1);
  }
  if (order.length < ids.length) return [ids];
  const level = new Map<string, number>();
  for (const id of order) {
    const deps = [...dependsOn.get(id)!];
    level.set(id, deps.length === 0 ? 0 : Math.max(...deps.map((dep) => level.get(dep) ?? 0)) + 1);
  }
  const levels: string[][] = [];
  for (const id of order) (levels[level.get(id)!] ??= []).push(id);
  for (let i = 0; i < levels.length; i += 1) levels[i] ??= [];
  return levels;
}

export function summariseDagShape(plan: Plan | undefined): DagShape | null {
  if (!plan || plan.tasks.length === 0) return null;
  try {
    const levels = parallelismLevels(plan);
    return { depth: levels.length, peakWidth: Math.max(0, ...levels.map((level) => level.length)), tasks: plan.tasks.length };
  } catch {
    return null;
  }
}

export function taskTally(states: Record<string, TaskState> | undefined): { total: number; done: number; failed: number } {
  const list = Object.values(states ?? {});
  return { total: list.length, done: list.filter((s) => s.status === "done").length, failed: list.filter((s) => s.status === "failed").length };
}

/** Dollars with three decimals below $1, else two. */
export function dollars(usd: number): string {
  return "$" + usd.toFixed(usd < 1 ? 3 : 2);
}

/** Bar heights of the generations: max(6, score ÷ best × 56) pixels, the best at least 0.01. */
export function generationBars(generations: readonly { generation: number; score: number }[]): { generation: number; score: number; height: number }[] {
  const best = Math.max(0.01, ...generations.map((entry) => entry.score));
  return generations.map((entry) => ({ ...entry, height: Math.max(6, (entry.score / best) * 56) }));
}

export function bracketMergeLine(merge: { levels: number[]; synthesisCalls: number }): string {
  const over = merge.levels.length - 1;
  return (
    "Bracket merge: " +
    merge.levels.join(" → ") +
    " over " +
    over +
    " level" +
    (merge.levels.length === 2 ? "" : "s") +
    " (" +
    merge.synthesisCalls +
    " synthesis calls)"
  );
}
