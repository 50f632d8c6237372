import { useSignal } from "@preact/signals";
import { ResearchSourcesModal } from "./ResearchSourcesModal";
import type { Screen } from "./screen";
import { joinClassNames } from "../foundation/joinClassNames";
import { ArtifactGrid } from "./ArtifactGrid";
import { CompareControls } from "../artifacts/CompareControls";
import { savedRunsText } from "./screenText";
import { DagView } from "../runview/DagView";
import { MarkovianRunsBadge } from "../chunked/MarkovianRunsBadge";
import type { ViewType } from "./types";
import { Button } from "./Button";
import { SavedRunsList } from "./SavedRunsList";
import { continueCurrentRun } from "./runOperations";
import { openRunReport } from "./runReport";
import { scheduleListOpen, scheduleRun } from "../schedules/scheduleViews";

function ViewSwitch({ screen, view, label }: { screen: Screen; view: ViewType; label: string }) {
  const on = screen.viewType.value === view;
  return (
    <button
      type="button"
      aria-pressed={on}
      data-guidance={view === "dag" ? "dag-toggle" : undefined}
      class={joinClassNames(
        "rounded px-2 py-1 font-display text-[11px] font-medium",
        on ? "bg-card text-text-strong shadow-sm" : "text-text-mute hover:text-text-strong",
      )}
      onClick={() => (screen.viewType.value = view)}
    >
      {label}
    </button>
  );
}

/** The task graph of the open run; a card opens the inspector on its task. */
function RunGraph({ screen }: { screen: Screen }) {
  const selectedArtifact = screen.artifacts.value.find((artifact) => artifact.id === screen.selectedArtifactId.value);
  return (
    <div class="relative h-full">
      <DagView
        run={screen.currentRun.value}
        live={screen.liveView.value}
        selectedTaskId={screen.inspectorTaskId.value ?? selectedArtifact?.metadata.taskId ?? null}
        onNodeClick={(taskId) => (screen.inspectorTaskId.value = taskId)}
      />
      {/* Under the graph's camera controls, so "Reset view" stays in reach. */}
      <div class="absolute right-3 top-12">
        <MarkovianRunsBadge artifacts={screen.artifacts.value} />
      </div>
    </div>
  );
}

const PANEL_BUTTON = "shrink-0 font-mono text-[10px] text-text-mute hover:text-text-strong disabled:cursor-not-allowed disabled:opacity-40";

/** The run panel: view switch, the prompt, the run's actions, and the artifact grid or the task graph. */
export function RunPanel({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  const sourcesOpen = useSignal(false);
  const count = screen.runs.value.length;
  const prompt = run?.prompt ?? "";
  return (
    <section class="flex min-h-0 flex-1 flex-col">
      <div class="flex h-10 shrink-0 items-center gap-3 border-b border-rule-soft px-4" data-testid="run-panel-header">
        <div class="flex rounded-md bg-surface-3 p-0.5">
          <ViewSwitch screen={screen} view="grid" label="Grid view" />
          <ViewSwitch screen={screen} view="dag" label="DAG view" />
        </div>
        <span class="font-mono text-[10px] tracking-widest text-text-soft">PROMPT</span>
        <span class="min-w-0 flex-1 truncate text-xs text-text-default" title={run?.prompt}>
          {run?.prompt || "No active prompt..."}
        </span>
        {count > 0 && (
          <div class="relative shrink-0">
            <button type="button" class={PANEL_BUTTON} aria-expanded={screen.savedRunsOpen.value} onClick={() => (screen.savedRunsOpen.value = !screen.savedRunsOpen.value)}>
              {savedRunsText(count)}
            </button>
            {screen.savedRunsOpen.value && <SavedRunsList screen={screen} />}
          </div>
        )}
        {run && (
          <button
            type="button"
            class={PANEL_BUTTON}
            title="Schedule this run — replay its prompt on a cadence"
            disabled={prompt === ""}
            onClick={() => scheduleRun({ runId: run.id, prompt: run.prompt, name: run.name })}
          >
            schedule
          </button>
        )}
        {run?.forageTrace && (
          <button type="button" class={PANEL_BUTTON} title="Research sources — the web evidence trail of this run" onClick={() => (sourcesOpen.value = true)}>
            sources
          </button>
        )}
        {run && (
          <button
            type="button"
            class={PANEL_BUTTON}
            title="Run report — verified-output rate, generations, judge verdicts, spawn ledger, and spend for this run"
            onClick={() => void openRunReport(screen, run.id)}
          >
            report
          </button>
        )}
        {run && (
          <button
            type="button"
            class={joinClassNames(PANEL_BUTTON, screen.pinFilter.value && "text-amber-600")}
            aria-pressed={screen.pinFilter.value}
            title={screen.pinFilter.value ? "Show every artifact" : "Show only pinned artifacts"}
            onClick={() => (screen.pinFilter.value = !screen.pinFilter.value)}
          >
            pinned
          </button>
        )}
        {run && <CompareControls screen={screen} />}
        <button type="button" class={PANEL_BUTTON} title="Scheduled runs" onClick={() => (scheduleListOpen.value = true)}>
          scheduled
        </button>
        <Button
          title="Continue — resume the open run, or start it fresh"
          disabled={prompt === "" || screen.inFlight.value}
          onClick={() => void continueCurrentRun(screen)}
        >
          Continue
        </Button>
      </div>
      {sourcesOpen.value && run?.forageTrace && <ResearchSourcesModal trace={run.forageTrace} onClose={() => (sourcesOpen.value = false)} />}
      <div class="min-h-0 flex-1 overflow-y-auto">
        {screen.viewType.value === "dag" ? <RunGraph screen={screen} /> : <ArtifactGrid screen={screen} />}
      </div>
    </section>
  );
}
