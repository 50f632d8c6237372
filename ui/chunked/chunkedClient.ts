// Typed calls of the chunked engine's core methods, its stored history and
// the live progress event.

import { core, onEvent } from "../foundation/native";
import type {
  CurvePoint,
  MarkovianConfig,
  MarkovianCumulativeStats,
  MarkovianEconomyTotals,
  MarkovianProgressState,
  MarkovianRun,
} from "./types";

export const PROGRESS_EVENT = "chunked.progress";

export const getMarkovianConfig = () => core<MarkovianConfig>("chunked.config.get");
export const setMarkovianConfig = (partial: Partial<MarkovianConfig>) => core<MarkovianConfig>("chunked.config.set", { partial });
export const projectMarkovianSavings = (config: MarkovianConfig, steps = 10) => core<CurvePoint[]>("chunked.project", { config, steps });
export const loadRunEconomyTotals = (artifacts: { metadata?: object | null }[]) =>
  core<MarkovianEconomyTotals | null>("chunked.runEconomyTotals", { artifacts: artifacts.map((a) => ({ metadata: a.metadata ?? {} })) });
export const getProgress = () => core<MarkovianProgressState>("chunked.progress.get");

export const getMarkovianRun = (id: string) => core<MarkovianRun | null>("storage.getMarkovianRun", { id });
export const getMarkovianRuns = () => core<MarkovianRun[]>("storage.getMarkovianRuns");
export const deleteMarkovianRun = (id: string) => core<null>("storage.deleteMarkovianRun", { id });
export const clearMarkovianHistory = () => core<null>("storage.clearMarkovianHistory");
export const getCumulativeStats = () => core<MarkovianCumulativeStats>("storage.getCumulativeStats");

/** Follows the progress store: the current state first, then every pushed change; returns the unsubscribe. */
export function followProgress(listener: (state: MarkovianProgressState) => void): () => void {
  let live = true;
  let pushed = false;
  const off = onEvent<MarkovianProgressState>(PROGRESS_EVENT, (state) => {
    pushed = true;
    listener(state);
  });
  getProgress()
    .then((state) => {
      if (live && !pushed) listener(state);
    })
    .catch((error) => console.error("[markovianProgress] reading the state failed", error));
  return () => {
    live = false;
    off();
  };
}
