import type { Screen } from "./screen";
import { joinClassNames } from "../foundation/joinClassNames";
import { closeRunTab } from "./closeRunTab";
import { isRunInFlight } from "./screen";
import { openResume } from "./runOperations";
import { progressPercent, tabLabel } from "./screenText";
import { selectRunTab } from "./selectRunTab";
import { TickSpinner } from "../foundation/TickSpinner";

function TabMark({ status, inFlight }: { status: string | undefined; inFlight: boolean }) {
  if (inFlight)
    return <TickSpinner class="h-2.5 w-2.5 rounded-full border-2 border-product border-t-transparent" title="Executing" />;
  if (status === "error") return <span class="text-red-500" title="Run failed">●</span>;
  if (status === "cancelled") return <span class="text-ink-mute" title="Run cancelled">●</span>;
  if (status === "executing" || status === "planning")
    return <span class="text-amber-500" title="Incomplete — use the resume button to continue">●</span>;
  return <span class="text-emerald-500">●</span>;
}

const RESUME_TITLE = "Resume — continue this run or start it fresh";

/** The open runs, newest first, at most eight. */
export function RunTabs({ screen }: { screen: Screen }) {
  const tabs = screen.openTabs.value;
  if (tabs.length === 0) return null;
  return (
    <nav class="flex h-9 shrink-0 items-end gap-1 overflow-x-auto border-b border-rule bg-paper px-3" role="tablist">
      {tabs.map((runId) => {
        const run = screen.runs.value.find((entry) => entry.id === runId);
        const current = runId === screen.currentRunId.value;
        const progress = screen.progress.value[runId];
        return (
          <div
            key={runId}
            role="tab"
            aria-selected={current}
            data-run-id={runId}
            class={joinClassNames(
              "group flex h-8 max-w-64 shrink-0 cursor-pointer items-center gap-2 rounded-t-md border border-b-0 px-3 text-xs",
              current ? "border-rule bg-card text-text-strong" : "border-transparent text-text-mute hover:bg-hover-bg",
            )}
            onClick={() => void selectRunTab(screen, runId)}
          >
            <TabMark status={run?.status} inFlight={isRunInFlight(screen, runId)} />
            <span class="truncate">{tabLabel(run, runId)}</span>
            {progress && progress.total > 0 && (
              // A small gauge beside the label: the current tab's mark is its raised card, never a bar.
              <span
                class="h-1 w-8 shrink-0 overflow-hidden rounded-full bg-rule-soft"
                title={progress.done + "/" + progress.total}
                data-testid="tab-progress"
              >
                <span class="block h-full rounded-full bg-text-soft" style={{ width: `${progressPercent(progress)}%` }} />
              </span>
            )}
            {run?.prompt && (
              <button
                type="button"
                class="rounded px-1 text-text-soft hover:bg-hover-bg hover:text-product disabled:cursor-not-allowed disabled:opacity-40"
                title={RESUME_TITLE}
                aria-label={RESUME_TITLE}
                disabled={screen.inFlight.value}
                onClick={(event) => {
                  event.stopPropagation();
                  void openResume(screen, run);
                }}
              >
                ⟳
              </button>
            )}
            <button
              type="button"
              class="ml-1 rounded px-1 text-text-soft hover:bg-hover-bg hover:text-text-strong"
              title="Close tab"
              aria-label="Close tab"
              onClick={(event) => {
                event.stopPropagation();
                void closeRunTab(screen, runId);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </nav>
  );
}
