import type { Screen } from "./screen";
import { useSignal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { AgentBridgeButton } from "../bridge/AgentBridgeButton";
import { MissionButton } from "../missions/MissionButton";
import { RemoteButton } from "../remote/RemoteButton";
import { Button } from "./Button";
import { PromptFeedButton } from "./PromptFeed";
import { pauseRun, resumeRun, runControl, steerRun } from "./runsClient";
import { isRunInFlight, messageOf, showNotice } from "./screen";
import { costText, doneText, headerLabel, pacingText, PLANNING_WAIT_TEXT, wallText } from "./screenText";
import { toggleTheme } from "./setTheme";

const PAUSE_TITLE = "Pause — running tasks finish, no new tasks start until you resume";
const RESUME_TITLE = "Resume — reopen task dispatch";

/** A clock that ticks every second while `running`. */
function useNow(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

function RunControls({ screen, runId }: { screen: Screen; runId: string }) {
  const steering = useSignal("");
  const { paused, directives } = screen.control.value;

  useEffect(() => {
    runControl(runId)
      .then((state) => (screen.control.value = state))
      .catch((error) => console.error("[App] runs.directives failed", error));
  }, [runId]);

  const togglePause = async () => {
    try {
      screen.control.value = await (paused ? resumeRun(runId) : pauseRun(runId));
    } catch (error) {
      showNotice(screen, messageOf(error, "unknown error"));
    }
  };

  const steer = async (event: Event) => {
    event.preventDefault();
    const text = steering.value.trim();
    if (text === "") return;
    try {
      screen.control.value = await steerRun(runId, text);
      steering.value = "";
      showNotice(
        screen,
        paused
          ? "Steering queued — it applies when you resume the run."
          : "Steering injected — it applies to every task claimed from now on.",
      );
    } catch (error) {
      showNotice(screen, messageOf(error, "unknown error"));
    }
  };

  return (
    <div class="flex items-center gap-2">
      <Button title={paused ? RESUME_TITLE : PAUSE_TITLE} aria-label={paused ? RESUME_TITLE : PAUSE_TITLE} onClick={togglePause}>
        {paused ? "▶" : "❚❚"}
      </Button>
      <form onSubmit={steer}>
        <input
          class="h-7 w-56 rounded-md border border-rule bg-card px-2 text-xs text-text-default placeholder:text-text-soft focus:border-product focus:outline-none"
          placeholder="Steer the run…"
          value={steering.value}
          onInput={(event) => (steering.value = event.currentTarget.value)}
        />
      </form>
      {directives.length > 0 && (
        <span class="font-mono text-[10px] text-product" title={directives.join("\n")} data-testid="directives">
          {directives.length + " active"}
        </span>
      )}
    </div>
  );
}

/** A counter keeps its box while its text changes, so a new figure repaints the counter alone, not the window. */
const COUNTER = "inline-block h-4 w-[14ch] truncate leading-4 [contain:strict]";

export function Header({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  // Until the open run is read whole, its label comes from the list's summary.
  const labelled = run ?? screen.runs.value.find((entry) => entry.id === screen.currentRunId.value) ?? null;
  const running = run !== null && isRunInFlight(screen, run.id);
  const now = useNow(running);
  const progress = run ? screen.progress.value[run.id] : undefined;
  const spend = run && screen.spend.value?.runId === run.id ? screen.spend.value : null;
  const cost = costText(spend?.costUsd ?? run?.cost?.costUsd ?? 0, spend ? spend.budgetUsd : run?.telemetry?.budget?.budgetUsd);
  const pacing = pacingText(screen.pacedProviders.value);
  const executing = run?.status === "executing" || run?.status === "planning";
  const planning = screen.planning.value;
  // Pause and steering act on the run in flight only, and only once its plan is made.
  const controlled = planning ? null : screen.activeRunId.value;

  return (
    <header class="flex h-12 shrink-0 items-center gap-4 border-b border-rule bg-paper-2 px-4">
      <div class="flex min-w-0 flex-1 items-center gap-3">
        <span class="h-2 w-2 shrink-0 rounded-full bg-product" aria-hidden="true" />
        <span class="truncate font-display text-sm font-semibold tracking-wide text-text-strong" data-testid="header-label">
          {headerLabel(labelled)}
        </span>
        {executing && (
          <span class="shrink-0 rounded-full border border-product/40 px-2 py-0.5 font-mono text-[10px] uppercase tracking-wider text-product">
            {screen.control.value.paused ? "Paused" : "Executing"}
          </span>
        )}
        {planning && (
          <span class="shrink-0 font-mono text-[10px] uppercase tracking-wider text-product" data-testid="planning-status">
            {planning.waitingOnModel ? PLANNING_WAIT_TEXT : "Planning"}
          </span>
        )}
        {screen.inFlight.value && controlled && <RunControls screen={screen} runId={controlled} />}
      </div>
      <div class="flex shrink-0 items-center gap-4 font-mono text-[11px] text-text-mute">
        <span class={COUNTER} data-testid="counter-done">
          {doneText(run, progress)}
        </span>
        <span class={COUNTER} data-testid="counter-wall">
          {wallText(run, running, now)}
        </span>
        {cost && (
          <span class={COUNTER} data-testid="counter-cost">
            {cost}
          </span>
        )}
        {pacing && <span class="text-amber-600 dark:text-amber-400">{pacing}</span>}
      </div>
      <div class="flex shrink-0 items-center gap-1">
        <Button
          tone="ghost"
          title={screen.theme.value === "dark" ? "Switch to light theme" : "Switch to dark theme"}
          aria-label="Toggle theme"
          onClick={() => toggleTheme(screen)}
        >
          {screen.theme.value === "dark" ? "☀" : "☾"}
        </Button>
        <PromptFeedButton screen={screen} place="header" label="History" />
        <Button tone="ghost" title="Context Orchestrator" data-testid="context-button" onClick={() => (screen.contextOpen.value = true)}>
          Context
        </Button>
        <Button tone="ghost" title="Zorne intelligence" data-testid="insights-button" onClick={() => (screen.insightsOpen.value = true)}>
          Insights
        </Button>
        <AgentBridgeButton />
        <RemoteButton />
        <MissionButton />
        <Button tone="ghost" title="Settings" aria-label="Settings" onClick={() => (screen.settingsOpen.value = true)}>
          ⚙
        </Button>
      </div>
    </header>
  );
}
