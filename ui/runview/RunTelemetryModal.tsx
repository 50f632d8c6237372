import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { core } from "../foundation/native";
import type { ArtifactRecord, RunRecord } from "../app/types";
import { bracketMergeLine, dollars, generationBars, summariseDagShape, taskTally } from "./runReport";

interface Telemetry {
  verified_output_rate?: number | null;
  fitness_counts?: { pass: number; fail: number; skip: number };
  generations?: { generation: number; score: number }[];
  evolution_stopped_reason?: string;
  bracket_merge?: { levels: number[]; synthesisCalls: number };
  dynamic_agents_spawned?: number;
  dynamic_spawns?: { reason?: string; role?: string; task_id?: string }[];
  steering?: string[];
  failovers?: { task_id?: string; fromProvider?: string; toModelId?: string; toProvider?: string }[];
  time_budget?: { capMs: number; hit: boolean };
  budget?: { budgetUsd: number; spentUsd: number; hit: boolean };
  baseline?: { verdict?: { status?: string; reason?: string } };
  cost?: { costUsd?: number; calls?: number; inputTokens?: number; outputTokens?: number; byModel?: Record<string, { calls?: number; costUsd?: number }> };
  insight?: { runsConsidered?: number; note?: string };
}

function Tile({ label, value, under, title }: { label: string; value: string; under?: ComponentChildren; title?: string }) {
  return (
    <div class="flex flex-col gap-0.5 rounded-md border border-rule bg-card p-3" title={title} data-testid={`report-tile-${label}`}>
      <span class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{label}</span>
      <span class="font-display text-xl font-semibold text-text-strong">{value}</span>
      {under && <span class="text-[11px] text-text-mute">{under}</span>}
    </div>
  );
}

function Block({ title, children }: { title: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="flex flex-col gap-1.5 border-t border-rule-soft pt-3">
      <h3 class="font-display text-xs font-semibold text-text-strong">{title}</h3>
      <div class="flex flex-col gap-1 text-xs text-text-default">{children}</div>
    </section>
  );
}

/** The winners the judge stamped among the run's stored artifacts, loaded once per run shown. */
function useWinners(runId: string): ArtifactRecord[] {
  const [winners, setWinners] = useState<ArtifactRecord[]>([]);
  useEffect(() => {
    let open = true;
    setWinners([]);
    core<ArtifactRecord[]>("storage.getArtifactsByRun", { runId })
      .then((records) => open && setWinners(records.filter((record) => record.metadata.judge?.isWinner === true)))
      .catch((error) => console.error("[RunTelemetryModal] loading the run's artifacts failed", error));
    return () => {
      open = false;
    };
  }, [runId]);
  return winners;
}

/** The run report: how the run went and why it ended as it did, from its stored record. */
export function RunTelemetryModal({ run, onClose }: { run: RunRecord; onClose: () => void }) {
  const t = (run.telemetry ?? {}) as Telemetry;
  const winners = useWinners(run.id);
  const tally = taskTally(run.taskStates);
  const shape = summariseDagShape(run.plan);
  const rate = typeof t.verified_output_rate === "number" ? t.verified_output_rate : null;
  const cost = t.cost;
  const byModel = Object.entries(cost?.byModel ?? {}).sort((a, b) => (b[1].costUsd ?? 0) - (a[1].costUsd ?? 0));
  const failed = Object.entries(run.taskStates ?? {}).filter(([, state]) => state.status === "failed");
  const stopped = t.evolution_stopped_reason;
  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div role="dialog" aria-label="Run report" data-testid="run-report" class="flex max-h-[88vh] w-[min(860px,94vw)] flex-col rounded-lg bg-paper shadow-2xl">
        <header class="flex items-center gap-3 border-b border-rule px-4 py-3">
          <h2 class="font-display text-base font-semibold text-text-strong">Run report</h2>
          <span class="min-w-0 flex-1 truncate text-xs text-text-mute" title={run.prompt}>
            {run.prompt || run.name || run.id}
          </span>
          <button type="button" class="text-xs text-text-mute hover:text-text-strong" onClick={onClose}>
            Close
          </button>
        </header>
        <div class="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
          <div class="grid grid-cols-4 gap-2">
            <Tile
              label="Verified output"
              value={rate === null ? "—" : Math.round(rate * 100) + "%"}
              under={t.fitness_counts && `${t.fitness_counts.pass} pass · ${t.fitness_counts.fail} fail · ${t.fitness_counts.skip} skip`}
            />
            <Tile
              label="Tasks"
              value={`${tally.done}/${tally.total}`}
              under={(tally.failed > 0 ? `${tally.failed} failed` : "all settled") + (shape ? ` · depth ${shape.depth} · peak ×${shape.peakWidth}` : "")}
              title={shape ? `DAG shape: ${shape.tasks} tasks over ${shape.depth} dependency level(s); the widest level could run ${shape.peakWidth} tasks concurrently` : undefined}
            />
            <Tile
              label="Spend"
              value={typeof cost?.costUsd === "number" ? dollars(cost.costUsd) : "—"}
              under={cost && `${cost.calls ?? 0} calls · ${Math.round(((cost.inputTokens ?? 0) + (cost.outputTokens ?? 0)) / 1000)}k tok`}
            />
            <Tile label="Dynamic agents" value={String(t.dynamic_agents_spawned ?? 0)} under={stopped && `halted: ${stopped}`} />
          </div>
          {t.insight && (
            <Block title={`Learned from ${t.insight.runsConsidered ?? 0} similar runs`}>
              <p>{t.insight.note}</p>
            </Block>
          )}
          {t.generations && t.generations.length > 0 && (
            <Block title={"Generations " + (stopped ? `(stopped: ${stopped})` : "")}>
              <div class="flex items-end gap-2" data-testid="generation-bars">
                {generationBars(t.generations).map((bar) => (
                  <div key={bar.generation} class="flex flex-col items-center gap-0.5">
                    <span class="font-mono text-[10px]">{bar.score.toFixed(2)}</span>
                    <span class="w-6 rounded-t bg-product" style={{ height: `${bar.height}px` }} />
                    <span class="font-mono text-[10px] text-text-mute">G{bar.generation}</span>
                  </div>
                ))}
              </div>
              {t.bracket_merge && <p>{bracketMergeLine(t.bracket_merge)}</p>}
            </Block>
          )}
          {winners.length > 0 && (
            <Block title="Why it won">
              {winners.map((winner) => (
                <div key={winner.id} class="flex flex-col gap-0.5">
                  <span class="flex items-center gap-1.5">
                    <span class="font-semibold">{winner.name || winner.id}</span>
                    <span class="rounded bg-surface-3 px-1 font-mono text-[10px]">{winner.metadata.judge?.kind}</span>
                    <span class="rounded bg-surface-3 px-1 font-mono text-[10px]">{String(winner.metadata.judge?.panel ?? "")}</span>
                  </span>
                  {winner.metadata.judge?.critique && <span class="text-text-mute">{winner.metadata.judge.critique}</span>}
                </div>
              ))}
            </Block>
          )}
          {t.baseline && (
            <Block title="Single-shot baseline">
              <p>
                {"The one-plain-call control graded " +
                  (t.baseline.verdict?.status ?? "").toUpperCase() +
                  (t.baseline.verdict?.reason ? " — " + t.baseline.verdict.reason : "") +
                  (rate !== null ? " · the zorne's verified rate was " + Math.round(rate * 100) + "%" : "")}
              </p>
            </Block>
          )}
          {((t.failovers ?? []).length > 0 || t.time_budget || t.budget) && (
            <Block title="What the run survived">
              {t.budget && (
                <p>
                  <span class={t.budget.hit ? "text-amber-500" : "text-emerald-500"}>●</span>{" "}
                  {"Spend cap $" +
                    t.budget.budgetUsd.toFixed(2) +
                    " — " +
                    (t.budget.hit
                      ? "tripped at $" + t.budget.spentUsd.toFixed(3) + "; the run settled with completed work (Resume re-runs the rest)"
                      : "finished at $" + t.budget.spentUsd.toFixed(3) + ", inside the cap")}
                </p>
              )}
              {(t.failovers ?? []).map((failover, i) => (
                <p key={i}>
                  {`${failover.task_id ?? ""} quota dead-end` + (failover.fromProvider ? ` on ${failover.fromProvider}` : "") + ` → failed over to ${failover.toModelId ?? ""} (${failover.toProvider ?? ""})`}
                </p>
              ))}
              {t.time_budget && (
                <p>{"Wall-clock cap " + Math.round(t.time_budget.capMs / 60000) + " min — " + (t.time_budget.hit ? "reached; queued tasks settled for Resume" : "finished inside the cap")}</p>
              )}
            </Block>
          )}
          {(t.steering ?? []).length > 0 && (
            <Block title="Live steering">
              {t.steering!.map((text, i) => (
                <p key={i}>{`${i + 1}. ${text}`}</p>
              ))}
            </Block>
          )}
          {(t.dynamic_spawns ?? []).length > 0 && (
            <Block title="Dynamic spawn ledger">
              <div class="max-h-40 overflow-y-auto">
                {t.dynamic_spawns!.map((spawn, i) => (
                  <p key={i} class="flex gap-2 font-mono text-[11px]">
                    <span class="w-28">{(spawn.reason ?? "").toUpperCase()}</span>
                    <span class="w-28">{spawn.role}</span>
                    <span>{spawn.task_id}</span>
                  </p>
                ))}
              </div>
            </Block>
          )}
          {byModel.length > 0 && (
            <Block title="Spend by model">
              {byModel.map(([model, spend]) => (
                <p key={model} class="flex gap-2 font-mono text-[11px]">
                  <span class="flex-1">{model}</span>
                  <span>{`${spend.calls ?? 0} calls`}</span>
                  <span>{"$" + (spend.costUsd ?? 0).toFixed(3)}</span>
                </p>
              ))}
            </Block>
          )}
          {failed.length > 0 && (
            <Block title="Failed tasks">
              {failed.map(([id, state]) => (
                <p key={id} class="flex gap-2 font-mono text-[11px]">
                  <span>{id}</span>
                  <span class="text-red-600">{state.error || "no error recorded"}</span>
                </p>
              ))}
            </Block>
          )}
        </div>
      </div>
    </div>
  );
}
