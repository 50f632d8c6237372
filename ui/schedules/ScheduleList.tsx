// The list of scheduled runs: a modal, live while open, with each schedule's
// cadence, next and last fire, and its actions.

import { useEffect, useState } from "preact/hooks";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { describeRecurrence, humanizeNextRun } from "./recurrenceLabels";
import { ALREADY_IN_FLIGHT, emptyText, FILTERS, listTitle, runCountText, visibleSchedules, type ScheduleFilter } from "./scheduleListModel";
import { deleteSchedule, pauseSchedule, resumeSchedule, runScheduleNow, subscribeSchedules } from "./schedulesClient";
import { scheduleEditor, scheduleListOpen } from "./scheduleViews";
import type { ScheduleRecord } from "./types";

const REDRAW_MS = 30_000;
const STARTED_MS = 2_500;
const CONFIRM_MS = 3_000;
const DOT: Record<ScheduleRecord["status"], string> = { enabled: "bg-green-500", paused: "bg-amber-500", ended: "bg-gray-400" };

export function ScheduleList({ onOpenRun }: { onOpenRun: (runId: string) => void }) {
  return scheduleListOpen.value ? <OpenList onOpenRun={onOpenRun} /> : null;
}

function OpenList({ onOpenRun }: { onOpenRun: (runId: string) => void }) {
  const [schedules, setSchedules] = useState<ScheduleRecord[]>([]);
  const [filter, setFilter] = useState<ScheduleFilter>("all");
  const [, setTick] = useState(0);
  useEffect(() => subscribeSchedules(setSchedules), []);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const close = () => (scheduleListOpen.value = false);
  useEscapeKey(() => {
    if (!scheduleEditor.value) close();
  });
  const shown = visibleSchedules(schedules, filter);
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40" data-testid="schedule-list-backdrop" onClick={close}>
      <div class="max-h-[85vh] w-[40rem] overflow-y-auto rounded-xl border border-rule bg-card p-5 text-xs shadow-2xl" role="dialog" aria-modal="true" aria-label="Scheduled runs" onClick={(e) => e.stopPropagation()}>
        <h2 class="font-display text-sm font-semibold text-text-strong">Scheduled runs</h2>
        <p class="text-text-mute" data-testid="schedule-count">
          {listTitle(shown.length, schedules.length, filter)}
        </p>
        <div class="mt-2 flex gap-1" role="tablist">
          {FILTERS.map((name) => (
            <button type="button" role="tab" key={name} aria-selected={filter === name} class="rounded border border-rule px-2 py-0.5 aria-selected:bg-hover-bg" onClick={() => setFilter(name)}>
              {name}
            </button>
          ))}
        </div>
        {shown.length === 0 ? (
          <p class="mt-4 text-text-mute">{emptyText(filter)}</p>
        ) : (
          <ul class="mt-3 flex flex-col gap-2">
            {shown.map((schedule) => (
              <ScheduleRow key={schedule.schedule_id} schedule={schedule} onOpenRun={onOpenRun} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

function ScheduleRow({ schedule, onOpenRun }: { schedule: ScheduleRecord; onOpenRun: (runId: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const act = async (work: () => Promise<void>, failure: string) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      setMessage(error instanceof Error && error.message ? error.message : failure);
    } finally {
      setBusy(false);
    }
  };
  const runNow = () =>
    act(async () => {
      const { runId } = await runScheduleNow(schedule.schedule_id);
      if (runId) {
        setMessage("Started ✓");
        setTimeout(() => setMessage(null), STARTED_MS);
      } else {
        setMessage(ALREADY_IN_FLIGHT);
      }
    }, "Run-now failed");
  const toggle = () =>
    act(async () => {
      await (schedule.enabled ? pauseSchedule(schedule.schedule_id) : resumeSchedule(schedule.schedule_id));
    }, "Toggle failed");
  const remove = () => {
    if (!confirming) {
      setConfirming(true);
      setTimeout(() => setConfirming(false), CONFIRM_MS);
      return;
    }
    void act(async () => {
      await deleteSchedule(schedule.schedule_id);
    }, "Delete failed");
  };
  const next = schedule.status === "ended" || !schedule.next_run_at ? "—" : humanizeNextRun(schedule.next_run_at);
  const runs = runCountText(schedule.run_count);
  return (
    <li class="rounded-lg border border-rule p-2" data-testid="schedule-row">
      <div class="flex items-center gap-2">
        <span class={"inline-block h-2 w-2 rounded-full " + DOT[schedule.status]} aria-hidden="true" />
        <span class="font-semibold text-text-strong">{schedule.name}</span>
        <span class="text-text-mute">{schedule.status}</span>
        {runs && <span class="text-text-mute">{runs}</span>}
      </div>
      <p class="mt-1">{describeRecurrence(schedule.recurrence, schedule.timezone)}</p>
      <p class="text-text-mute">
        {"Next: " + next} · {schedule.timezone}
      </p>
      {schedule.last_status && (
        <p class="text-text-mute">
          {"Last: " + schedule.last_status}
          {schedule.last_status === "error" && schedule.last_error && " — " + schedule.last_error}
          {schedule.last_run_id && (
            <button type="button" class="ml-2 underline" onClick={() => onOpenRun(schedule.last_run_id!)}>
              Open run →
            </button>
          )}
        </p>
      )}
      <div class="mt-2 flex gap-1">
        <button type="button" disabled={busy} class="rounded border border-rule px-2 py-0.5" onClick={() => void runNow()}>
          Run now
        </button>
        <button type="button" disabled={busy} class="rounded border border-rule px-2 py-0.5" onClick={() => void toggle()}>
          {schedule.enabled ? "Pause" : "Resume"}
        </button>
        <button type="button" disabled={busy} class="rounded border border-rule px-2 py-0.5" onClick={() => (scheduleEditor.value = { record: schedule })}>
          Edit
        </button>
        <button type="button" disabled={busy} class="rounded border border-rule px-2 py-0.5" title={confirming ? "Click again to permanently delete" : undefined} onClick={remove}>
          {confirming ? "Sure?" : "Delete"}
        </button>
      </div>
      {message && <p class="mt-1 text-[11px]">{message}</p>}
    </li>
  );
}
