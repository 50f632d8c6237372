// The header's spend figures, read from the core: the run's cost (the cost
// ledger's active frame when it is this run, else the ledger's record of it,
// else the stored record's cost), the run budget while one applies, and the
// providers slowed down by rate limits.

import { foldedTask } from "../foundation/foldedTask";
import { atNextTick } from "../foundation/frameTicker";
import { core, onEvent } from "../foundation/native";
import type { Screen } from "./screen";
import type { RunSpend } from "./screenRecords";

interface LedgerFrame {
  runId: string;
  costUsd: number;
}

async function ledgerCost(runId: string): Promise<number | null> {
  const active = await core<LedgerFrame | null>("cost.active");
  if (active && active.runId === runId) return active.costUsd;
  const recorded = await core<LedgerFrame | null>("cost.get", { runId });
  return recorded ? recorded.costUsd : null;
}

async function readSpend(screen: Screen): Promise<{ paced: string[]; spend: RunSpend | null }> {
  const run = screen.currentRun.value;
  const pacedReply = await core<unknown>("pacing.penalized");
  const paced = Array.isArray(pacedReply) ? pacedReply.filter((id): id is string => typeof id === "string") : [];
  if (!run) return { paced, spend: null };
  const cost = (await ledgerCost(run.id)) ?? run.cost?.costUsd ?? 0;
  const active = screen.activeRunId.value === run.id ? await core<{ budgetUsd: number } | null>("budget.current") : null;
  const budgetUsd = active?.budgetUsd ?? run.telemetry?.budget?.budgetUsd ?? null;
  return { paced, spend: { runId: run.id, costUsd: cost, budgetUsd } };
}

/**
 * Reads the current run's spend and the paced providers into the screen, at a
 * tick; calls during a read fold into one more.
 */
export const refreshSpend = foldedTask(async (screen: Screen): Promise<void> => {
  try {
    const { paced, spend } = await atNextTick(readSpend(screen));
    screen.pacedProviders.value = paced;
    if (!spend) screen.spend.value = null;
    else if (screen.currentRunId.value === spend.runId) screen.spend.value = spend;
  } catch (error) {
    console.error("[App] reading the run's spend failed", error);
  }
});

/** Follows the ledger's changes; returns the unsubscribe function. */
export function followSpend(screen: Screen): () => void {
  return onEvent("cost.changed", () => void refreshSpend(screen));
}
