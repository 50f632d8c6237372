import type { Screen } from "./screen";
import { joinClassNames } from "../foundation/joinClassNames";
import type { TaskStatus } from "./types";
import { MarkovianRunsBadge } from "../chunked/MarkovianRunsBadge";

const STATUS_TONE: Record<string, string> = {
  queued: "text-text-soft",
  pending: "text-text-soft",
  running: "text-product",
  done: "text-emerald-600 dark:text-emerald-400",
  failed: "text-red-600 dark:text-red-400",
  aborted: "text-amber-600 dark:text-amber-400",
};

/** The run's tasks and their states, from the live view while it streams, else from the record. */
export function TaskList({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  const live = screen.liveView.value?.run_id === run?.id ? screen.liveView.value : null;
  const plan = live?.plan ?? run?.plan;
  const states = live?.taskStates ?? run?.taskStates ?? {};
  const rows = plan
    ? plan.tasks.map((task) => ({
        id: task.task_id,
        title: task.title || task.task_id,
        role: states[task.task_id]?.assigned_agent_role || task.execution?.agent_role || "",
        status: (states[task.task_id]?.status ?? "queued") as TaskStatus | "pending",
        error: states[task.task_id]?.error,
      }))
    : (run?.tasks ?? []).map((task) => ({ id: task.id, title: task.id, role: "", status: task.status, error: task.error }));
  if (rows.length === 0)
    return (
      <div class="flex h-full items-center justify-center">
        <p class="font-display text-sm text-text-soft">{run ? "Planning…" : "Ready for your first zorne command..."}</p>
      </div>
    );
  return (
    <div class="relative">
      <div class="absolute right-4 top-4">
        <MarkovianRunsBadge artifacts={screen.artifacts.value} />
      </div>
    <ol class="mx-auto flex max-w-3xl flex-col gap-1.5 p-4">
      {rows.map((row) => (
        <li key={row.id} class="flex items-center gap-3 rounded-md border border-rule bg-card px-3 py-2 text-xs" data-task-id={row.id}>
          <span class={joinClassNames("w-16 shrink-0 font-mono uppercase", STATUS_TONE[row.status])}>{row.status}</span>
          <span class="min-w-0 flex-1 truncate text-text-strong" title={row.title}>
            {row.title}
          </span>
          {row.role && <span class="shrink-0 font-mono text-[10px] text-text-mute">{row.role}</span>}
          {row.error && (
            <span class="max-w-48 truncate text-red-600 dark:text-red-400" title={row.error}>
              {row.error}
            </span>
          )}
        </li>
      ))}
    </ol>
    </div>
  );
}
