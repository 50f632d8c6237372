import type { Screen } from "./screen";
import { useSignal } from "@preact/signals";
import { joinClassNames } from "../foundation/joinClassNames";
import { deleteRunWithConfirm } from "./deleteRunWithConfirm";
import { evolveChampions, exportRunZip, openResume, restartRun } from "./runOperations";
import { formatUsd, historyLabel } from "./screenText";
import { openRunReport } from "./runReport";
import { selectRunTab } from "./selectRunTab";
import { scheduleRun } from "../schedules/scheduleViews";
import type { RunSummary } from "./types";

const STATUS_CHIPS = ["all", "complete", "executing", "error", "cancelled"] as const;

function when(ms: number): string {
  return new Date(ms).toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** Runs matching the search (prompt or name, any case) and the status chip. */
export function filterRuns(runs: readonly RunSummary[], search: string, status: string): RunSummary[] {
  const q = search.trim().toLowerCase();
  return runs.filter(
    (run) =>
      (status === "all" || run.status === status) &&
      (q === "" || run.prompt.toLowerCase().includes(q) || run.name.toLowerCase().includes(q)),
  );
}

function RowAction({ label, title, tone, onClick }: { label: string; title: string; tone?: "danger"; onClick: () => void }) {
  return (
    <button
      type="button"
      class={joinClassNames("shrink-0 rounded px-1.5 font-mono text-[10px] text-text-soft", tone === "danger" ? "hover:text-red-600" : "hover:text-product")}
      title={title}
      aria-label={title}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

/** The saved-runs drop-down: search, status chips, a row per run with its actions. */
export function SavedRunsList({ screen }: { screen: Screen }) {
  const search = useSignal("");
  const status = useSignal<string>("all");
  const rows = filterRuns(screen.runs.value, search.value, status.value);
  const close = () => (screen.savedRunsOpen.value = false);
  const busy = screen.inFlight.value;

  return (
    <div class="absolute right-0 top-full z-30 mt-2 flex max-h-[70vh] w-[40rem] max-w-[calc(100vw-2rem)] flex-col overflow-hidden rounded-lg border border-rule bg-card shadow-xl" role="dialog" aria-label="Saved runs">
      <div class="border-b border-rule-soft px-4 py-3">
        <div class="flex items-baseline justify-between">
          <h2 class="font-display text-sm font-semibold text-text-strong">Saved runs</h2>
          <button type="button" class="text-text-soft hover:text-text-strong" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <p class="mt-0.5 text-[11px] text-text-mute">Open · Restart · Schedule · Export · Delete</p>
        <input
          class="mt-2 h-8 w-full rounded-md border border-rule bg-surface-2 px-2 text-xs text-text-default placeholder:text-text-soft focus:border-product focus:outline-none"
          placeholder="Search runs…"
          value={search.value}
          onInput={(event) => (search.value = event.currentTarget.value)}
        />
        <div class="mt-2 flex gap-1">
          {STATUS_CHIPS.map((chip) => (
            <button
              key={chip}
              type="button"
              class={joinClassNames(
                "rounded-full border px-2 py-0.5 font-mono text-[10px]",
                status.value === chip ? "border-product bg-product text-white" : "border-rule text-text-mute hover:bg-hover-bg",
              )}
              onClick={() => (status.value = chip)}
            >
              {chip}
            </button>
          ))}
        </div>
      </div>
      <ul class="min-h-0 flex-1 overflow-y-auto">
        {rows.map((run) => {
          const failed = run.failedTasks;
          const spent = run.spentUsd;
          return (
            <li key={run.id} class="border-b border-rule-soft px-4 py-2 hover:bg-hover-bg" data-run-id={run.id}>
              <button
                type="button"
                class="block w-full truncate text-left text-xs text-text-strong"
                title={run.prompt || run.name}
                data-testid="saved-run-label"
                onClick={() => {
                  void selectRunTab(screen, run.id);
                  close();
                }}
              >
                {historyLabel(run)}
              </button>
              {/* The facts and the actions share the second line, so the label keeps the row's whole width. */}
              <div class="mt-1 flex items-center gap-2 font-mono text-[10px] text-text-mute">
                {run.scheduled_from_id && <span>sched</span>}
                <span>{run.status}</span>
                <span class="whitespace-nowrap">{when(run.createdAt)}</span>
                {spent > 0 && <span>{formatUsd(spent)}</span>}
                {failed > 0 && <span class="text-red-600 dark:text-red-400">{failed + " failed"}</span>}
                <span class="ml-auto flex items-center">
                  {run.prompt && !busy && <RowAction label="resume" title="Resume run" onClick={() => void openResume(screen, run)} />}
                  <RowAction label="restart" title="Restart run" onClick={() => restartRun(screen, run)} />
                  {run.status === "complete" && !busy && (
                    <RowAction label="evolve" title="Evolve champions" onClick={() => void evolveChampions(screen, run)} />
                  )}
                  {run.prompt && (
                    <RowAction
                      label="schedule"
                      title="Schedule run"
                      onClick={() => {
                        scheduleRun({ runId: run.id, prompt: run.prompt, name: run.name });
                        close();
                      }}
                    />
                  )}
                  <RowAction label="report" title="Run report" onClick={() => void openRunReport(screen, run.id)} />
                  <RowAction label="zip" title="Export run as zip" onClick={() => void exportRunZip(screen, run)} />
                  <RowAction label="delete" title="Delete run" tone="danger" onClick={() => void deleteRunWithConfirm(screen, run)} />
                </span>
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
