// The run settings page's three previews, worked out from the settings shown.

import type { ZorneSettings } from "./zorneSettingsClient";

const MIN_WORKERS = 4;
const MAX_WORKERS = 64;
const TASKS_PER_WORKER = 10;
const MAX_TREE_LEVELS = 32;

const plural = (count: number, word: string) => `${word}${count === 1 ? "" : "s"}`;

/** Workers of one pass for `taskCount` tasks: one per ten tasks, at least four, never above the cap. */
export function workerCountFor(taskCount: number, settings: Pick<ZorneSettings, "concurrencyMax">): number {
  const byTasks = taskCount <= 0 ? 0 : Math.ceil(taskCount / TASKS_PER_WORKER);
  const workers = Math.min(Math.max(MIN_WORKERS, byTasks), settings.concurrencyMax, MAX_WORKERS);
  return Math.min(workers, Math.max(1, taskCount));
}

export function workersPreview(settings: ZorneSettings): string {
  return `A fan-out of ${settings.variantMax} variants would run with up to ${workerCountFor(settings.variantMax, settings)} concurrent workers at these settings.`;
}

export function mergeTreePreview(settings: ZorneSettings): string {
  if (!settings.bracketMergeEnabled) return "Bracket merge is off — variants are concatenated into one document, with no synthesis pass.";
  const group = Math.max(2, settings.mergeGroupSize);
  const levels = [settings.variantMax];
  let last = settings.variantMax;
  let calls = 0;
  while (last > 1 && levels.length - 1 < MAX_TREE_LEVELS) {
    last = Math.ceil(last / group);
    levels.push(last);
    calls += last;
  }
  const depth = levels.length - 1;
  return (
    `A fan-out of ${settings.variantMax} variants would synthesize as ${levels.join(" → ")} over ${depth} ${plural(depth, "level")}` +
    ` (~${calls} ${plural(calls, "synthesis call")}).`
  );
}

export function evolutionPreview(settings: ZorneSettings): string {
  if (settings.maxGenerations === 0) return "Evolution is off — the zorne verifies once and stops, as before.";
  const offspring = settings.maxGenerations * settings.generationSize;
  return (
    `Up to ${offspring} offspring across ${settings.maxGenerations} ${plural(settings.maxGenerations, "generation")}, ` +
    `bred from the top ${settings.eliteK} ${plural(settings.eliteK, "parent")} each round.`
  );
}
