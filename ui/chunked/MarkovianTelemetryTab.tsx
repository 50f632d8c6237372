import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { ContextVelocityChart, StateCompressionChart } from "./ChainCharts";
import { followProgress, getMarkovianRun } from "./chunkedClient";
import { formatDuration, formatTokens, liveRunOf, markovianEconomy, plural } from "./chunkedFormat";
import { IDLE_PROGRESS, type MarkovianProgressState, type MarkovianRun } from "./types";

/** Waits before each lookup of a stored run: a run saved a moment after its task is still found. */
export const LOOKUP_WAITS_MS = [0, 250, 500, 1000, 2000, 4000];
export const NOT_IN_HISTORY = "This Markovian run is no longer in local history.";

export interface TelemetryProps {
  runId?: string | null;
  modelLabel?: string | null;
  running: boolean;
  fellBack?: boolean;
  fallbackReason?: string | null;
}

function Notice({ title, text, pulse }: { title: string; text?: string; pulse?: boolean }) {
  return (
    <div class={joinClassNames("rounded-lg border border-rule-soft bg-surface-2 p-4", pulse && "animate-pulse")} data-testid="telemetry-notice">
      <p class="font-display text-sm font-semibold text-text-strong">{title}</p>
      {text && <p class="mt-1 text-[11px] text-text-mute">{text}</p>}
    </div>
  );
}

function FallbackCard({ reason, modelLabel }: { reason?: string | null; modelLabel?: string | null }) {
  return (
    <div class="rounded-lg border border-amber-400/60 bg-amber-50/40 p-4" data-testid="fallback-card">
      <p class="font-display text-sm font-semibold text-text-strong">Engine fell back to single-shot</p>
      <p class="mt-1 text-[11px] text-text-mute">
        The Markovian engine errored while dispatching this task, so the agent runner re-ran the prompt as one single call. The task's output is
        still in the Overview tab — there's just no per-step trace to chart.
      </p>
      {reason && (
        <>
          <p class="mt-2 font-mono text-[9px] uppercase tracking-wider text-text-soft">What the engine reported</p>
          <pre class="whitespace-pre-wrap text-[11px] text-text-default">{reason}</pre>
        </>
      )}
      {modelLabel && <p class="mt-2 text-[11px] text-text-mute">Fallback completed on {modelLabel}</p>}
      <p class="mt-2 text-[11px] text-text-mute">
        Transient gateway errors (500/502/503) are the most common cause and usually clear on a retry. Use the Retry button in the Overview tab
        to try this task again.
      </p>
    </div>
  );
}

function shortDate(timestamp: number): string {
  const at = new Date(timestamp);
  return `${at.toLocaleDateString("en-US", { month: "short", day: "numeric" })}, ${at.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit", hour12: true })}`;
}

function band(run: MarkovianRun, singlePass: boolean): string {
  if (singlePass) return "text-text-mute";
  if (run.efficiencyPercent >= 60) return "text-emerald-600";
  if (run.efficiencyPercent >= 30) return "text-product";
  return "text-amber-600";
}

function ChainPanel({ run, live, state, modelLabel }: { run: MarkovianRun; live: boolean; state: MarkovianProgressState; modelLabel?: string | null }) {
  const economy = markovianEconomy(run);
  const label = modelLabel || run.modelId;
  const steps = run.chunks.length;
  return (
    <div class="flex flex-col gap-3" data-testid="chain-panel">
      <header class="flex items-center gap-2 text-[11px] text-text-mute">
        {live ? (
          <>
            <span>Streaming · {formatDuration(run.durationMs)}</span>
            <span class="rounded bg-product px-1.5 font-mono text-[9px] text-white">Live</span>
          </>
        ) : (
          <>
            <span>{shortDate(run.timestamp)}</span>
            <span class="rounded bg-surface-3 px-1.5 font-mono text-[9px]">Historical</span>
          </>
        )}
        {label && (
          <span class="ml-auto font-mono" title={`Routed to ${label}`}>
            {label}
          </span>
        )}
      </header>
      {live && state.phaseDetail && <p class="font-mono text-[10px] text-text-soft">{state.phaseDetail}</p>}
      <div class="grid grid-cols-2 gap-2">
        <div class="rounded-md border border-rule-soft p-2">
          <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">Efficiency</p>
          <p class={joinClassNames("font-display text-lg font-semibold", band(run, economy.singlePass))} data-testid="efficiency">
            {Math.round(run.efficiencyPercent)}%
          </p>
          <p class="text-[10px] text-text-mute">{economy.singlePass ? "Single pass — nothing to compress" : "Cost reduction"}</p>
        </div>
        <div class="rounded-md border border-rule-soft p-2">
          <p class="font-mono text-[9px] uppercase tracking-wider text-text-soft">Chain depth</p>
          <p class="font-display text-lg font-semibold text-text-strong" data-testid="depth">
            {steps}
            {live ? "…" : ""}
          </p>
          <p class="text-[10px] text-text-mute">{live ? `of up to ${run.configSnapshot.maxChunks}` : "Completed steps"}</p>
        </div>
      </div>
      <section>
        <h4 class="mb-1 font-display text-xs font-semibold text-text-strong">Context Velocity</h4>
        <ContextVelocityChart chunks={run.chunks} />
      </section>
      <section>
        <h4 class="mb-1 font-display text-xs font-semibold text-text-strong">
          State Compression <span class="font-mono text-[9px] font-normal text-text-soft">Carryover ratio</span>
        </h4>
        <StateCompressionChart chunks={run.chunks} />
      </section>
      <section data-testid="token-economy">
        <h4 class="mb-1 flex font-display text-xs font-semibold text-text-strong">
          Token Economy
          <span class="ml-auto font-mono text-[10px] font-normal text-text-mute">
            {economy.saved > 0 ? `saved ${formatTokens(economy.saved)} · ${economy.savingsPct}%` : live ? "No delta yet" : "No delta"}
          </span>
        </h4>
        {(
          [
            ["Markovian", economy.standard > 0 ? Math.max(2, (economy.used / economy.standard) * 100) : 2, economy.used],
            ["Standard", 100, economy.standard],
          ] as const
        ).map(([name, width, value]) => (
          <div key={name} class="flex items-center gap-2 font-mono text-[10px] text-text-mute">
            <span class="w-16">{name}</span>
            <span class="h-1.5 flex-1 overflow-hidden rounded bg-surface-3">
              <span class={joinClassNames("block h-full", name === "Markovian" ? "bg-product" : "bg-text-soft")} style={{ width: `${width}%` }} />
            </span>
            <span class="w-12 text-right">{formatTokens(value)}</span>
          </div>
        ))}
        {economy.singlePass && (
          <p class="mt-1 text-[10px] text-text-mute">
            One pass — the answer fit in a single chunk, so chunking never engaged and a standard call would have cost the same. Savings appear on
            chains of 2+ steps, where Standard CoT re-ingests every prior step.
          </p>
        )}
      </section>
      <footer class="flex font-mono text-[10px] text-text-mute">
        <span>{formatDuration(run.durationMs)}</span>
        <span class="ml-auto">
          {economy.saved > 0 ? `${formatTokens(economy.saved)} tok saved vs Standard CoT` : `${plural(steps, "step")} · ${formatTokens(economy.used)} tok`}
        </span>
      </footer>
    </div>
  );
}

/** The task inspector's "Telemetry" tab: the task's chunked run, live while it runs, else from history. */
export function MarkovianTelemetryTab({ runId, modelLabel, running, fellBack, fallbackReason }: TelemetryProps) {
  const progress = useSignal<MarkovianProgressState>(IDLE_PROGRESS);
  const stored = useSignal<MarkovianRun | null>(null);
  const loading = useSignal(false);
  const error = useSignal<string | null>(null);
  const now = useSignal(Date.now());

  useEffect(() => followProgress((state) => {
    progress.value = state;
    now.value = Date.now();
  }), []);

  useEffect(() => {
    stored.value = null;
    error.value = null;
    if (!runId) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    loading.value = true;
    const attempt = (index: number) => {
      timer = setTimeout(async () => {
        try {
          const found = await getMarkovianRun(runId);
          if (!live) return;
          if (found) {
            stored.value = found;
            loading.value = false;
            return;
          }
          if (index + 1 < LOOKUP_WAITS_MS.length) return attempt(index + 1);
          loading.value = false;
          if (!running) error.value = NOT_IN_HISTORY;
        } catch (e) {
          if (!live) return;
          loading.value = false;
          error.value = e instanceof Error && e.message ? e.message : "Failed to load telemetry.";
        }
      }, LOOKUP_WAITS_MS[index]);
    };
    attempt(0);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [runId, running]);

  const liveRun = running ? liveRunOf(progress.value, now.value) : null;
  if (!runId && !liveRun) {
    if (running)
      return (
        <Notice
          title="Waiting for the engine to start…"
          text="This task hasn't begun its Markovian chain yet. Telemetry will appear as soon as the first chunk lands."
          pulse
        />
      );
    if (fellBack) return <FallbackCard reason={fallbackReason} modelLabel={modelLabel} />;
    return (
      <Notice
        title="No telemetry for this task"
        text="System telemetry is captured for tasks that dispatched through the Markovian engine. This task ran via the single-shot or tool path, so there's no per-step trace to compare."
      />
    );
  }
  const shown = stored.value ?? liveRun;
  if (loading.value && !shown) return <Notice title="Loading telemetry…" />;
  if (error.value && !shown) return <Notice title="Telemetry unavailable" text={error.value} />;
  if (shown) return <ChainPanel run={shown} live={!stored.value} state={progress.value} modelLabel={modelLabel} />;
  return <Notice title="No telemetry yet" text="The task hasn't emitted any chunks. Hold tight." pulse />;
}
