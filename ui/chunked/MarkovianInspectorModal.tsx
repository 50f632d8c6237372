import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import {
  clearMarkovianHistory,
  deleteMarkovianRun,
  followProgress,
  getCumulativeStats,
  getMarkovianRuns,
  projectMarkovianSavings,
} from "./chunkedClient";
import { actualCurve, formatTokens, plural } from "./chunkedFormat";
import { ConfigSliders, type SliderSpec } from "./ConfigSliders";
import { useMarkovianConfig } from "./MarkovianEngineTab";
import { SavingsChart } from "./SavingsChart";
import { DEFAULT_MARKOVIAN_CONFIG, IDLE_PROGRESS, type CurvePoint, type MarkovianCumulativeStats, type MarkovianProgressState, type MarkovianRun } from "./types";
import { useArmed } from "./useArmed";

const SLIDERS: SliderSpec[] = [
  { field: "chunkSize", label: "Chunk size (tokens)" },
  { field: "maxChunks", label: "Max chunks" },
  { field: "carryoverTokens", label: "Carryover (tokens)" },
  { field: "overlapTokens", label: "Overlap (reserved)", hint: "Not yet consumed by the runtime loop." },
];
const PROJECTED_STEPS = 10;
const PREVIEW_TAIL = 600;

function runTime(timestamp: number, now = new Date()): string {
  const at = new Date(timestamp);
  const time = at.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  return at.toDateString() === now.toDateString() ? time : `${at.toLocaleDateString("en-US", { month: "short", day: "numeric" })} ${time}`;
}

function LivePanel({ state }: { state: MarkovianProgressState }) {
  if (!state.isActive && state.phase === "idle") return <p class="text-[11px] text-text-soft">No active run.</p>;
  const share = state.maxChunks > 0 ? Math.min(100, (state.currentChunk / state.maxChunks) * 100) : 0;
  return (
    <div class="flex flex-col gap-1 font-mono text-[10px] text-text-mute" data-testid="live-panel">
      <span>
        Phase <span class={state.phase === "error" ? "text-red-600" : "text-text-strong"}>{state.phase}</span>
      </span>
      <span>{state.phaseDetail || "—"}</span>
      <div class="h-1 overflow-hidden rounded bg-surface-3">
        <span class="block h-full bg-product" style={{ width: `${share}%` }} />
      </div>
      <span>
        chunk {state.currentChunk}/{state.maxChunks}
      </span>
      <span>{formatTokens(state.tokensUsed)} tok used</span>
      <span>saved {formatTokens(state.tokensSaved)}</span>
      <span>carryover ~{state.carryoverSize}</span>
      {state.activeChunkPreview && <pre class="max-h-24 overflow-hidden whitespace-pre-wrap text-[9px] text-text-soft">{state.activeChunkPreview.slice(-PREVIEW_TAIL)}</pre>}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div class="rounded-md border border-rule-soft bg-surface-2 px-2 py-1.5">
      <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">{label}</p>
      <p class="font-display text-sm font-semibold text-text-strong">{value}</p>
    </div>
  );
}

function ChainView({ run }: { run: MarkovianRun }) {
  const chunkId = useSignal(run.chunks[0]?.id ?? 0);
  useEffect(() => void (chunkId.value = run.chunks[0]?.id ?? 0), [run.id]);
  const chunk = run.chunks.find((c) => c.id === chunkId.value) ?? run.chunks[0];
  return (
    <div class="flex flex-col gap-2 border-t border-rule-soft pt-2" data-testid="chain-view">
      <h4 class="font-display text-xs font-semibold text-text-strong">Chain · {plural(run.chunks.length, "chunk")}</h4>
      <div class="flex flex-wrap gap-1">
        {run.chunks.map((c) => (
          <button
            key={c.id}
            type="button"
            aria-pressed={c.id === chunk?.id}
            class={joinClassNames("h-6 min-w-6 rounded px-1.5 font-mono text-[10px]", c.id === chunk?.id ? "bg-product text-white" : "bg-surface-3 text-text-mute")}
            onClick={() => (chunkId.value = c.id)}
          >
            {c.id}
          </button>
        ))}
      </div>
      {chunk && (
        <>
          <p class="font-mono text-[10px] text-text-mute">
            {chunk.tokens} tokens · carryover {chunk.carryover.length} chars
          </p>
          <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">Incoming carryover</p>
          <pre class="max-h-24 overflow-auto whitespace-pre-wrap rounded bg-surface-2 p-2 text-[10px] text-text-default">{chunk.carryover || "(empty — first chunk)"}</pre>
          <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">Output snapshot</p>
          <pre class="max-h-40 overflow-auto whitespace-pre-wrap rounded bg-surface-2 p-2 text-[10px] text-text-default">{chunk.content}</pre>
        </>
      )}
      {run.reflection && (
        <>
          <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">Reflection</p>
          <pre class="max-h-32 overflow-auto whitespace-pre-wrap rounded bg-surface-2 p-2 text-[10px] text-text-default">{run.reflection}</pre>
        </>
      )}
    </div>
  );
}

/** The chain inspector: settings, live progress, projected or actual savings, the history and each chunk. */
export function MarkovianInspectorModal({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <Inspector onClose={onClose} />;
}

function Inspector({ onClose }: { onClose: () => void }) {
  useEscapeKey(onClose);
  const { config, store } = useMarkovianConfig();
  const runs = useSignal<MarkovianRun[]>([]);
  const stats = useSignal<MarkovianCumulativeStats | null>(null);
  const progress = useSignal<MarkovianProgressState>(IDLE_PROGRESS);
  const curve = useSignal<"projected" | "actual">("projected");
  const projected = useSignal<CurvePoint[]>([]);
  const selected = useSignal<string | null>(null);
  const error = useSignal<string | null>(null);
  const { armed, press } = useArmed();

  const reload = async (pickCurve: boolean) => {
    try {
      const [all, totals] = await Promise.all([getMarkovianRuns(), getCumulativeStats()]);
      runs.value = all;
      stats.value = totals;
      if (pickCurve && all.length > 0) curve.value = "actual";
      if (all.length === 0) curve.value = "projected";
    } catch (e) {
      error.value = e instanceof Error ? e.message : String(e);
    }
  };
  useEffect(() => {
    void reload(true);
    return followProgress((state) => (progress.value = state));
  }, []);
  const c = config.value;
  useEffect(() => {
    projectMarkovianSavings(c, PROJECTED_STEPS)
      .then((points) => (projected.value = points))
      .catch((e) => (error.value = e instanceof Error ? e.message : String(e)));
  }, [c.chunkSize, c.carryoverTokens]);

  const list = runs.value;
  const actual = actualCurve(list);
  const points = curve.value === "actual" ? actual : projected.value;
  const s = stats.value;
  const selectedRun = list.find((run) => run.id === selected.value) ?? null;

  const remove = (id: string) =>
    press(`delete:${id}`, () => {
      void deleteMarkovianRun(id)
        .then(() => {
          if (selected.value === id) selected.value = null;
          return reload(false);
        })
        .catch((e) => (error.value = e instanceof Error ? e.message : String(e)));
    });
  const clearAll = () =>
    press("clear", () => {
      void clearMarkovianHistory()
        .then(() => {
          selected.value = null;
          return reload(false);
        })
        .catch((e) => (error.value = e instanceof Error ? e.message : String(e)));
    });

  return (
    <div
      class="absolute inset-0 z-50 flex items-center justify-center bg-black/50"
      data-testid="markovian-inspector"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="flex max-h-[90vh] w-[68rem] max-w-[96vw] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Markovian Engine">
        <header class="border-b border-rule-soft px-5 py-3">
          <p class="font-mono text-[10px] uppercase tracking-widest text-product">Markovian Engine</p>
          <h2 class="font-display text-base font-semibold text-text-strong">Chunked reasoning · cost &amp; chain inspector</h2>
          <p class="text-[11px] text-text-mute" data-testid="inspector-summary">
            {list.length > 0 && s
              ? `${plural(list.length, "run")} · avg efficiency ${s.averageEfficiency.toFixed(1)}% · ${formatTokens(s.totalTokensSaved)} tokens saved cumulatively`
              : "No Markovian runs yet — projections shown below until a long-form zorne task fires."}
          </p>
          {error.value && <p class="text-[11px] text-red-600">{error.value}</p>}
        </header>
        <div class="grid min-h-0 flex-1 grid-cols-[14rem_1fr_18rem] gap-4 overflow-y-auto px-5 py-4">
          <aside class="flex flex-col gap-4">
            <section>
              <h3 class="mb-2 font-display text-xs font-semibold text-text-strong">Config</h3>
              <ConfigSliders config={c} sliders={SLIDERS} onChange={(partial) => void store(partial)}>
                <button type="button" class="h-7 rounded-md border border-rule text-[11px] text-text-default hover:text-text-strong" onClick={() => void store(DEFAULT_MARKOVIAN_CONFIG)}>
                  Reset to defaults
                </button>
              </ConfigSliders>
            </section>
            <section>
              <h3 class="mb-2 font-display text-xs font-semibold text-text-strong">Live</h3>
              <LivePanel state={progress.value} />
            </section>
          </aside>
          <main class="flex min-w-0 flex-col gap-3">
            <div class="flex items-center gap-2">
              <div class="flex rounded-md bg-surface-3 p-0.5">
                {(["projected", "actual"] as const).map((which) => (
                  <button
                    key={which}
                    type="button"
                    aria-pressed={curve.value === which}
                    disabled={which === "actual" && actual.length === 0}
                    class={joinClassNames("rounded px-2 py-1 font-display text-[11px] disabled:opacity-40", curve.value === which ? "bg-card text-text-strong shadow-sm" : "text-text-mute")}
                    onClick={() => (curve.value = which)}
                  >
                    {which}
                  </button>
                ))}
              </div>
              <span class="text-[11px] text-text-mute" data-testid="curve-caption">
                {curve.value === "projected"
                  ? `projected over ${PROJECTED_STEPS} steps · ${c.chunkSize}-token chunks`
                  : `actual aggregate over ${plural(list.length, "run")}`}
              </span>
            </div>
            <SavingsChart points={points} />
            <div class="grid grid-cols-4 gap-2">
              <Figure label="Total runs" value={String(s?.totalRuns ?? 0)} />
              <Figure label="Completed" value={String(s?.completedRuns ?? 0)} />
              <Figure label="Tokens saved" value={formatTokens(s?.totalTokensSaved ?? 0)} />
              <Figure label="Avg efficiency" value={`${(s?.averageEfficiency ?? 0).toFixed(1)}%`} />
            </div>
          </main>
          <aside class="flex min-w-0 flex-col gap-2">
            <div class="flex items-center">
              <h3 class="font-display text-xs font-semibold text-text-strong">History</h3>
              {list.length > 0 && (
                <button
                  type="button"
                  class="ml-auto text-[10px] text-text-mute hover:text-red-600"
                  title={armed.value === "clear" ? "Click again to wipe ALL history and stats" : undefined}
                  onClick={clearAll}
                >
                  {armed.value === "clear" ? "Really wipe all?" : "Clear all"}
                </button>
              )}
            </div>
            {list.length === 0 ? (
              <p class="text-[11px] text-text-soft">No runs yet.</p>
            ) : (
              <ul class="flex max-h-60 flex-col gap-1 overflow-y-auto" data-testid="history">
                {list.map((run) => (
                  <li
                    key={run.id}
                    role="button"
                    tabIndex={0}
                    aria-selected={run.id === selected.value}
                    class={joinClassNames("flex cursor-pointer items-start gap-2 rounded-md border px-2 py-1.5", run.id === selected.value ? "border-product bg-product/5" : "border-rule-soft")}
                    onClick={() => (selected.value = run.id)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === " ") {
                        event.preventDefault();
                        selected.value = run.id;
                      }
                    }}
                  >
                    <div class="min-w-0 flex-1">
                      <p class="truncate text-[11px] text-text-strong">{run.prompt || "(no prompt)"}</p>
                      <p class="font-mono text-[9px] text-text-mute">
                        {run.mode} · {run.chunks.length} chunks · {Math.round(run.efficiencyPercent)}%{run.completed ? "" : " (incomplete)"} · {runTime(run.timestamp)}
                      </p>
                    </div>
                    <button
                      type="button"
                      class="shrink-0 text-[10px] text-text-soft hover:text-red-600"
                      title={armed.value === `delete:${run.id}` ? "Click again to delete" : "Delete run"}
                      onClick={(event) => {
                        event.stopPropagation();
                        remove(run.id);
                      }}
                    >
                      {armed.value === `delete:${run.id}` ? "Sure?" : "×"}
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {selectedRun && <ChainView run={selectedRun} />}
          </aside>
        </div>
        <footer class="flex items-center border-t border-rule-soft px-5 py-3">
          <span class="text-[11px] text-text-mute">
            Markovian dispatch is automatic on zorne tasks with <code class="font-mono text-text-default">allow_markovian: true</code>.
          </span>
          <button type="button" class="ml-auto h-8 rounded-md bg-product px-4 font-display text-xs text-white" onClick={onClose}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
