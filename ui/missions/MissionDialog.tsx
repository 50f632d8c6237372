// The budgeted overnight mission dialog: sets a spend cap and starts a run
// as a mission, and shows the running or finished mission (spend,
// generations, hall of fame).

import { useEffect, useRef, useState } from "preact/hooks";
import { useEscapeKey } from "../foundation/useEscapeKey";
import {
  BUDGET_PRESETS,
  callsText,
  defaultMissionName,
  DEFAULT_MISSION_NAME,
  effectiveBudget,
  formatMoney,
  hallOfFame,
  needsConfirmation,
  seedPromptLine,
  statusBadge,
  stopReasonText,
  verdictLabel,
} from "./missionModel";
import { cancelMission } from "./missionsClient";
import { missionDialogOpen, shownMission } from "./missionState";
import type { MissionRecord } from "./types";

const CONFIRM_MS = 4_000;
const STOP_CONFIRM_MS = 3_000;
const HOW_IT_WORKS =
  "The zorne runs generations unattended. Every model call is metered (usage × price); when spend reaches your cap, the next call is refused and in-flight work winds down. You wake to a hall-of-fame with arena evidence and exact spend.";

export interface MissionDialogProps {
  /** The composer's prompt. */
  prompt: string;
  /** Starts the composer's prompt as a mission (through the send handler). */
  onStart: (mission: { budgetUsd: number; name: string }) => void;
}

export function MissionDialog(props: MissionDialogProps) {
  return missionDialogOpen.value ? <OpenMissionDialog {...props} /> : null;
}

function OpenMissionDialog({ prompt, onStart }: MissionDialogProps) {
  const mission = shownMission.value;
  const running = mission?.status === "running";
  const close = () => (missionDialogOpen.value = false);
  useEscapeKey(close);
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40" data-testid="mission-backdrop" onClick={close}>
      <div class="max-h-[90vh] w-[34rem] overflow-y-auto rounded-xl border border-rule bg-card p-5 text-xs shadow-2xl" role="dialog" aria-modal="true" aria-label="Budgeted overnight mission" onClick={(e) => e.stopPropagation()}>
        <div class="flex items-start justify-between gap-2">
          <div>
            <h2 class="font-display text-sm font-semibold text-text-strong">Budgeted Overnight Mission</h2>
            <p class="text-text-mute">{mission?.name ?? "Run the zorne unattended under a spend cap"}</p>
          </div>
          {mission && (
            <span class="rounded-full border border-rule px-2 py-0.5" data-testid="mission-status">
              {running ? "Running" : statusBadge(mission.status)}
            </span>
          )}
        </div>
        {mission ? <MissionView mission={mission} /> : <MissionSetup prompt={prompt} onStart={onStart} />}
        {mission && (
          <div class="mt-4 flex justify-end gap-2">
            {running && <StopButton mission={mission} />}
            <button type="button" class="rounded border border-rule px-3 py-1" onClick={close}>
              {running ? "Run in background" : "Close"}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function MissionSetup({ prompt, onStart }: MissionDialogProps) {
  const [name, setName] = useState(() => defaultMissionName(prompt));
  const [field, setField] = useState<string>("5");
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const budget = effectiveBudget(field);
  const start = () => {
    if (needsConfirmation(budget) && !confirming) {
      setConfirming(true);
      timer.current = setTimeout(() => setConfirming(false), CONFIRM_MS);
      return;
    }
    shownMission.value = null;
    missionDialogOpen.value = false;
    onStart({ budgetUsd: budget, name: name.trim() || DEFAULT_MISSION_NAME });
  };
  return (
    <div class="mt-3">
      <label class="block">
        Mission name
        <input class="mt-1 w-full rounded border border-rule bg-card px-2 py-1" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <fieldset class="mt-3">
        <legend>Budget (USD)</legend>
        <div class="mt-1 flex items-center gap-1">
          {BUDGET_PRESETS.map((preset) => (
            <button type="button" key={preset} class="rounded border border-rule px-2 py-0.5" onClick={() => setField(String(preset))}>
              {"$" + preset}
            </button>
          ))}
          <input
            type="number"
            min={0.25}
            step={0.25}
            aria-label="Budget in US dollars"
            class="w-24 rounded border border-rule bg-card px-2 py-0.5"
            value={field}
            onInput={(e) => setField(e.currentTarget.value)}
            onBlur={() => setField(String(effectiveBudget(field)))}
          />
        </div>
      </fieldset>
      <section class="mt-3">
        <h3 class="font-semibold">How it works</h3>
        <p class="text-text-mute">{HOW_IT_WORKS}</p>
        <p class="mt-1 font-mono text-[11px]">{seedPromptLine(prompt)}</p>
      </section>
      <button type="button" class="mt-4 rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={prompt.trim() === ""} onClick={start}>
        {confirming ? "Confirm " + formatMoney(budget) + " budget? Click again to start" : "Start " + formatMoney(budget) + " mission"}
      </button>
    </div>
  );
}

function MissionView({ mission }: { mission: MissionRecord }) {
  const spend = mission.spend;
  const { shown, verified } = hallOfFame(mission);
  const share = spend && spend.budgetUsd > 0 ? Math.min(1, spend.spentUsd / spend.budgetUsd) : 0;
  const models = spend ? Object.entries(spend.byModel).sort((a, b) => b[1].costUsd - a[1].costUsd) : [];
  return (
    <div class="mt-3">
      {spend && (
        <section data-testid="mission-spend">
          <h3 class="font-semibold">Spend</h3>
          <p>{formatMoney(spend.spentUsd) + " / " + formatMoney(spend.budgetUsd)}</p>
          <div class="mt-1 h-1.5 w-full rounded bg-hover-bg">
            <div class={"h-1.5 rounded " + (share >= 1 ? "bg-amber-500" : "bg-accent")} style={{ width: `${share * 100}%` }} />
          </div>
          <p class="text-text-mute">
            {callsText(spend.calls)} · {formatMoney(spend.remainingUsd) + " remaining"}
          </p>
          {models.map(([id, m]) => (
            <p key={id} class="font-mono text-[10px]">
              {id} {(m.inputTokens + m.outputTokens).toLocaleString("en-US") + " tok · " + formatMoney(m.costUsd)}
            </p>
          ))}
        </section>
      )}
      <section class="mt-3">
        <h3 class="font-semibold">Generations</h3>
        <div class="mt-1 flex items-end gap-1">
          {mission.generations.map((g) => (
            <div key={g.generation} class="flex flex-col items-center">
              <div class="w-4 rounded bg-accent" style={{ height: `${Math.max(6, g.bestScore * 56)}px` }} title={"gen " + g.generation + ": best " + (Number.isFinite(g.bestScore) ? g.bestScore.toFixed(2) : "—")} />
              <span class="text-[10px]">{g.generation}</span>
            </div>
          ))}
        </div>
        {mission.stopReason && <p class="mt-1 text-text-mute">{stopReasonText(mission.stopReason)}</p>}
      </section>
      <section class="mt-3">
        <h3 class="font-semibold">{"Hall of fame (" + verified + " verified)"}</h3>
        {shown.map((c, i) => (
          <details key={c.artifact_id} open={i === 0} class="mt-1 rounded border border-rule p-1">
            <summary>
              {c.judge?.isWinner ? "♛" : "#" + (i + 1)} {c.task_id} · {c.kind} · {"gen " + c.generation} · {verdictLabel(c)}
              {c.judge && (c.judge.panel === "cross-family" ? " · ⚖︎ cross-family" : " · ⚖︎ judged")}
            </summary>
            {c.fitness && <p>{(c.fitness.evaluator ?? "fitness") + ": " + ((c.fitness.status !== "pass" ? c.fitness.reason : c.fitness.detail) ?? "")}</p>}
            {c.fitness?.evidence !== undefined && <pre class="whitespace-pre-wrap text-[10px]">{typeof c.fitness.evidence === "string" ? c.fitness.evidence : JSON.stringify(c.fitness.evidence, null, 2)}</pre>}
            <p class="whitespace-pre-wrap text-text-mute">
              {c.preview}
              {c.preview.length >= 600 ? "\n…" : ""}
            </p>
          </details>
        ))}
      </section>
      {mission.status === "error" && mission.error && (
        <section class="mt-3 rounded border border-red-400 p-2" role="alert">
          <p>The mission stopped due to an error:</p>
          <p>{mission.error}</p>
        </section>
      )}
    </div>
  );
}

function StopButton({ mission }: { mission: MissionRecord }) {
  const [confirming, setConfirming] = useState(false);
  const stop = () => {
    if (!confirming) {
      setConfirming(true);
      setTimeout(() => setConfirming(false), STOP_CONFIRM_MS);
      return;
    }
    void cancelMission().catch((error) => console.error("[MissionService] cancel failed", error));
  };
  const spent = mission.spend ? formatMoney(mission.spend.spentUsd) + " spent" : "in progress";
  return (
    <button type="button" class="rounded border border-red-400 px-3 py-1" onClick={stop}>
      {confirming ? "Really stop? (" + spent + ")" : "Stop mission"}
    </button>
  );
}
