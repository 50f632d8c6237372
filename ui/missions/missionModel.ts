// The mission dialog's rules and texts: the effective budget, money, the
// default name and seed line, status badges, stop reasons and the hall of fame.

import type { MissionChampion, MissionRecord } from "./types";

export const BUDGET_PRESETS = [1, 5, 10, 25];
export const MIN_BUDGET = 0.25;
export const DEFAULT_MISSION_NAME = "Overnight mission";
const LARGEST_PRESET = 25;

/** The field's value when it is a positive number, raised to at least 0.25; anything else 0.25. */
export function effectiveBudget(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? Math.max(MIN_BUDGET, n) : MIN_BUDGET;
}

export function needsConfirmation(budget: number): boolean {
  return budget > LARGEST_PRESET;
}

export function formatMoney(usd: number): string {
  return "$" + usd.toFixed(usd < 1 ? 4 : 2);
}

const cut = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) + "…" : text);

export function defaultMissionName(prompt: string): string {
  const trimmed = prompt.trim();
  return trimmed === "" ? DEFAULT_MISSION_NAME : "Overnight: " + cut(trimmed, 40);
}

export function seedPromptLine(prompt: string): string {
  const trimmed = prompt.trim();
  return "Seed prompt: " + (trimmed === "" ? "— (type a prompt first)" : cut(trimmed, 80));
}

export function statusBadge(status: string): string {
  const labels: Record<string, string> = { running: "Running", completed: "Completed", budget_reached: "Budget reached", stopped: "Stopped", error: "Error" };
  return labels[status] ?? status;
}

export function stopReasonText(reason: string): string {
  return reason === "budget_reached" ? "Stopped because the spend cap was reached." : "Stopped: " + reason.replace(/_/g, " ");
}

export function callsText(calls: number): string {
  return calls + " call" + (calls === 1 ? "" : "s");
}

const STATUS_ORDER: Record<string, number> = { pass: 0, skip: 1, fail: 2 };

/** Judge winners first, then pass, skip, fail, none; then newest generation; then judge rank. */
export function championOrder(a: MissionChampion, b: MissionChampion): number {
  const winner = (c: MissionChampion) => (c.judge?.isWinner ? 0 : 1);
  const status = (c: MissionChampion) => STATUS_ORDER[c.fitness?.status ?? ""] ?? 3;
  return winner(a) - winner(b) || status(a) - status(b) || b.generation - a.generation || (a.judge?.rank ?? 99) - (b.judge?.rank ?? 99);
}

/** The hall of fame: passing champions (all when none passed), at most 12, in champion order. */
export function hallOfFame(mission: MissionRecord): { shown: MissionChampion[]; verified: number } {
  const passed = mission.champions.filter((c) => c.fitness?.status === "pass");
  const pool = passed.length > 0 ? passed : mission.champions;
  return { shown: [...pool].sort(championOrder).slice(0, 12), verified: passed.length };
}

export function verdictLabel(champion: MissionChampion): string {
  return champion.fitness?.status ?? "ungated";
}
