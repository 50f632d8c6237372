// The schedule editor: a modal opened from a saved run (new schedule) or a
// row of the list (editing). It saves through the core and, on success,
// closes and opens the list.

import { useState } from "preact/hooks";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { describeRecurrence } from "./recurrenceLabels";
import { buildRecurrence, clampDayOfMonth, formOf, newForm, toggleDay, userZone, validationError, type EditorForm, type IntervalUnit } from "./scheduleEditorModel";
import { createSchedule, updateSchedule } from "./schedulesClient";
import { scheduleEditor, scheduleListOpen } from "./scheduleViews";
import type { RecurrenceKind, ScheduleRecord, ScheduleSeed } from "./types";

const DAY_LABELS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const KINDS: [RecurrenceKind, string][] = [
  ["once", "Once"],
  ["daily", "Daily"],
  ["weekly", "Weekly"],
  ["monthly", "Monthly"],
  ["interval", "Interval"],
];

function zoneSuggestions(): string[] {
  try {
    return (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone") ?? [];
  } catch {
    return [];
  }
}

export function ScheduleEditor() {
  const open = scheduleEditor.value;
  return open ? <OpenEditor seed={open.seed} record={open.record} /> : null;
}

function OpenEditor({ seed, record }: { seed?: ScheduleSeed; record?: ScheduleRecord }) {
  const [form, setForm] = useState<EditorForm>(() =>
    record ? formOf(record, Date.now()) : newForm(seed ?? { runId: "", prompt: "" }, Date.now()),
  );
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const close = () => (scheduleEditor.value = null);
  useEscapeKey(close);
  const change = (changes: Partial<EditorForm>) => setForm({ ...form, ...changes });
  const isNew = !record;
  const invalid = validationError(form, isNew, Date.now());
  const sourcePrompt = record?.source_prompt ?? seed?.prompt ?? "";
  const sourceRunId = record?.source_run_id ?? seed?.runId ?? "";
  const modelId = record?.source_model_id ?? seed?.modelId;

  const save = async () => {
    if (!seed && !record) {
      setFailure("No source run provided.");
      return;
    }
    setSaving(true);
    setFailure(null);
    const now = Date.now();
    const replay = { strategy: form.strategy, conflict_policy: form.conflictPolicy, notify: form.notify, catchup_policy: form.catchupPolicy };
    try {
      if (record) {
        await updateSchedule(record.schedule_id, {
          name: form.name.trim() || record.name,
          timezone: form.timezone,
          recurrence: buildRecurrence(form, now),
          replay,
          enabled: form.enabled,
        });
      } else if (seed) {
        await createSchedule({
          source_run_id: seed.runId,
          source_prompt: seed.prompt,
          ...(seed.modelId ? { source_model_id: seed.modelId } : {}),
          name: form.name.trim() || seed.prompt.slice(0, 60),
          timezone: form.timezone,
          recurrence: buildRecurrence(form, now),
          replay,
          enabled: form.enabled,
        });
      }
      close();
      scheduleListOpen.value = true;
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  };

  const field = "mt-1 w-full rounded border border-rule bg-card px-2 py-1 text-xs";
  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/40" data-testid="schedule-editor-backdrop" onClick={close}>
      <div
        class="max-h-[90vh] w-[30rem] overflow-y-auto rounded-xl border border-rule bg-card p-5 text-xs shadow-2xl"
        role="dialog"
        aria-modal="true"
        aria-label="Schedule"
        onClick={(event) => event.stopPropagation()}
      >
        <p class="font-mono text-[10px] uppercase text-text-mute">Schedule</p>
        <h2 class="font-display text-sm font-semibold text-text-strong">{isNew ? "New schedule" : "Edit schedule"}</h2>
        <section class="mt-3">
          <h3 class="font-semibold">Source run</h3>
          <p class="text-text-mute">{sourcePrompt.slice(0, 220)}</p>
          <p class="font-mono text-[10px] text-text-mute">
            {"run id: " + sourceRunId}
            {modelId ? " · model: " + modelId : ""}
          </p>
        </section>
        <label class="mt-3 block">
          Name
          <input class={field} placeholder="My weekly research run" value={form.name} onInput={(e) => change({ name: e.currentTarget.value })} />
        </label>
        <fieldset class="mt-3">
          <legend>Cadence</legend>
          <div class="mt-1 flex gap-1">
            {KINDS.map(([kind, label]) => (
              <button type="button" key={kind} aria-pressed={form.kind === kind} class="rounded border border-rule px-2 py-1 aria-pressed:bg-hover-bg" onClick={() => change({ kind })}>
                {label}
              </button>
            ))}
          </div>
        </fieldset>
        {form.kind === "once" && (
          <label class="mt-2 block">
            Run at (local time)
            <input type="datetime-local" class={field} value={form.runAt} onInput={(e) => change({ runAt: e.currentTarget.value })} />
          </label>
        )}
        {(form.kind === "daily" || form.kind === "weekly" || form.kind === "monthly") && (
          <label class="mt-2 block">
            Time of day
            <input type="time" class={field} value={form.timeOfDay} onInput={(e) => change({ timeOfDay: e.currentTarget.value })} />
          </label>
        )}
        {form.kind === "weekly" && (
          <fieldset class="mt-2">
            <legend>Days of week</legend>
            <div class="mt-1 flex gap-1">
              {DAY_LABELS.map((label, day) => (
                <button type="button" key={label} aria-pressed={form.daysOfWeek.includes(day)} class="rounded border border-rule px-2 py-1 aria-pressed:bg-hover-bg" onClick={() => change({ daysOfWeek: toggleDay(form.daysOfWeek, day) })}>
                  {label}
                </button>
              ))}
            </div>
          </fieldset>
        )}
        {form.kind === "monthly" && (
          <label class="mt-2 block">
            Day of month (31 clamps to last valid day)
            <input
              type="number"
              min={1}
              max={31}
              class={field}
              value={form.dayOfMonth}
              onInput={(e) => change({ dayOfMonth: Number(e.currentTarget.value) })}
              onBlur={(e) => change({ dayOfMonth: clampDayOfMonth(Number(e.currentTarget.value)) })}
            />
          </label>
        )}
        {form.kind === "interval" && (
          <div class="mt-2 flex gap-2">
            <label class="block">
              Every
              <input type="number" min={1} class={field} value={form.every} onInput={(e) => change({ every: Number(e.currentTarget.value) })} />
            </label>
            <label class="block">
              Unit
              <select class={field} value={form.unit} onChange={(e) => change({ unit: e.currentTarget.value as IntervalUnit })}>
                <option value="min">min</option>
                <option value="hr">hr</option>
                <option value="day">day</option>
              </select>
            </label>
            <p class="self-end text-[10px] text-text-mute">Minimum cadence is 5 minutes — shorter intervals are raised to that.</p>
          </div>
        )}
        <p class="mt-2 font-mono text-[11px]" data-testid="cadence-preview">
          {"Cadence preview: " + describeRecurrence(buildRecurrence(form, Date.now()), form.timezone)}
        </p>
        <label class="mt-2 block">
          Time zone
          <input class={field} list="schedule-zones" placeholder={userZone()} value={form.timezone} onInput={(e) => change({ timezone: e.currentTarget.value })} />
          <datalist id="schedule-zones">
            {zoneSuggestions().map((zone) => (
              <option key={zone} value={zone} />
            ))}
          </datalist>
        </label>
        <div class="mt-2 flex gap-2">
          <label>
            <input type="checkbox" checked={form.endOn} onChange={(e) => change({ endOn: e.currentTarget.checked })} /> End by date
          </label>
          {form.endOn && <input type="datetime-local" aria-label="End by" class={field} value={form.endAt} onInput={(e) => change({ endAt: e.currentTarget.value })} />}
        </div>
        <div class="mt-2 flex gap-2">
          <label>
            <input type="checkbox" checked={form.maxRunsOn} onChange={(e) => change({ maxRunsOn: e.currentTarget.checked })} /> Stop after N runs
          </label>
          {form.maxRunsOn && <input type="number" min={1} aria-label="Runs" class={field} value={form.maxRuns} onInput={(e) => change({ maxRuns: Number(e.currentTarget.value) })} />}
        </div>
        <label class="mt-2 block">
          Replay strategy
          <select class={field} value={form.strategy} onChange={(e) => change({ strategy: e.currentTarget.value as EditorForm["strategy"] })}>
            <option value="current_routing">Use current routing</option>
            <option value="original">Use original models</option>
            <option value="auto">Auto-pick best available</option>
          </select>
        </label>
        <label class="mt-2 block">
          When a run is in flight
          <select class={field} value={form.conflictPolicy} onChange={(e) => change({ conflictPolicy: e.currentTarget.value as EditorForm["conflictPolicy"] })}>
            <option value="skip_if_running">Skip occurrence</option>
            <option value="queue">Queue and run after</option>
            <option value="replace">Replace (only this schedule's runs)</option>
          </select>
        </label>
        <label class="mt-2 block">
          If the app was closed at fire time
          <select class={field} value={form.catchupPolicy} onChange={(e) => change({ catchupPolicy: e.currentTarget.value as EditorForm["catchupPolicy"] })}>
            <option value="skip">Skip — mark missed and advance</option>
            <option value="run_latest">Run the latest missed occurrence</option>
            <option value="run_all">Queue every missed occurrence</option>
          </select>
        </label>
        <label class="mt-2 block">
          <input type="checkbox" checked={form.notify} onChange={(e) => change({ notify: e.currentTarget.checked })} /> In-app toast on fire/complete/error
        </label>
        <label class="mt-1 block">
          <input type="checkbox" checked={form.enabled} onChange={(e) => change({ enabled: e.currentTarget.checked })} /> Enabled
        </label>
        {(failure ?? invalid) && (
          <p class="mt-2 rounded border border-red-400 px-2 py-1 text-red-600" role="alert">
            {failure ?? invalid}
          </p>
        )}
        <div class="mt-4 flex justify-end gap-2">
          <button type="button" class="rounded border border-rule px-3 py-1" onClick={close}>
            Cancel
          </button>
          <button type="button" class="rounded bg-accent px-3 py-1 text-white disabled:opacity-50" disabled={saving || invalid !== null} title={invalid ?? undefined} onClick={() => void save()}>
            {saving ? "Saving…" : isNew ? "Save schedule" : "Update schedule"}
          </button>
        </div>
      </div>
    </div>
  );
}
