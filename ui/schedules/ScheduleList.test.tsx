import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { ScheduleEditor } from "./ScheduleEditor";
import { ScheduleList } from "./ScheduleList";
import { scheduleEditor, scheduleListOpen, scheduleRun } from "./scheduleViews";
import type { ScheduleRecord } from "./types";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let handlers: Record<string, Handler>;
let opened: string[];

function schedule(extra: Partial<ScheduleRecord>): ScheduleRecord {
  return {
    schedule_id: "sch_1",
    source_run_id: "run-src",
    source_prompt: "Summarise the week's papers",
    name: "Weekly papers",
    enabled: true,
    status: "enabled",
    created_at: 1,
    updated_at: 1,
    timezone: "UTC",
    recurrence: { kind: "weekly", days_of_week: [1], time_of_day: "09:00" },
    replay: { strategy: "current_routing", conflict_policy: "skip_if_running", notify: true },
    next_run_at: Date.now() + 3 * 3_600_000,
    run_count: 0,
    ...extra,
  };
}

beforeEach(() => {
  handlers = {};
  opened = [];
  shell = installFakeShell(({ channel, message }) => {
    const name = (channel === "core" ? message.method : message.cmd) as string;
    const handler = handlers[name];
    if (!handler) return JSON.stringify({ ok: false, error: { code: "not_found", message: name } });
    try {
      return JSON.stringify({ ok: true, value: handler((message.params ?? {}) as Record<string, unknown>) ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error: { code: "bad_request", message: (error as Error).message } });
    }
  });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  shell.uninstall();
  scheduleListOpen.value = false;
  scheduleEditor.value = null;
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const button = (label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === label)!;
const calls = (name: string) => shell.posted.filter((p) => p.message.method === name).map((p) => p.message.params);

async function openList(schedules: ScheduleRecord[]) {
  handlers["schedules.list"] = () => ({ schedules });
  scheduleListOpen.value = true;
  await act(() => render(<ScheduleList onOpenRun={(id) => opened.push(id)} />, root));
  await settle();
}

test("rows come sorted by next fire time, ended ones last, and filters narrow them", async () => {
  await openList([
    schedule({ schedule_id: "a", name: "Ended one", status: "ended", enabled: false, next_run_at: 0 }),
    schedule({ schedule_id: "b", name: "Later", next_run_at: Date.now() + 5 * 86_400_000, run_count: 1, last_status: "complete", last_run_id: "run-9" }),
    schedule({ schedule_id: "c", name: "Soon" }),
  ]);
  const names = () => [...root.querySelectorAll("[data-testid=schedule-row] .font-semibold")].map((n) => n.textContent);
  expect(root.querySelector("[data-testid=schedule-count]")?.textContent).toBe("3 schedules");
  expect(names()).toEqual(["Soon", "Later", "Ended one"]);
  expect(root.textContent).toContain("Next: in 3 hr");
  expect(root.textContent).toContain("Next: —");
  expect(root.textContent).toContain("1 run");
  expect(root.textContent).toContain("Weekly · Mon 09:00");
  await act(() => button("Open run →").click());
  expect(opened).toEqual(["run-9"]);
  await act(() => button("paused").click());
  expect(root.querySelector("[data-testid=schedule-count]")?.textContent).toBe("0 of 3 schedules");
  expect(root.textContent).toContain('No schedules in "paused" yet. Open a saved run and click the schedule icon to create one.');
});

test("a schedule stopped by a failure says why", async () => {
  const reason = '"Europe/Atlantis" is not a valid time zone — use an IANA name like America/New_York.';
  await openList([schedule({ status: "paused", enabled: false, last_status: "error", last_error: reason })]);
  expect(root.textContent).toContain("Last: error — " + reason);
});

test("run now says when a run is already in flight, and the list follows the core's changes", async () => {
  handlers["schedules.runNow"] = () => ({ scheduleId: "sch_1", runId: null });
  await openList([schedule({})]);
  await act(() => button("Run now").click());
  await settle();
  expect(root.textContent).toContain("A run is already in flight — the schedule did not fire.");
  await act(() => dispatchShellEvent({ event: "schedules.changed", data: { schedules: [schedule({ status: "paused", enabled: false })] } }));
  expect(button("Resume")).toBeTruthy();
});

test("delete asks once before it deletes", async () => {
  handlers["schedules.delete"] = () => ({ deleted: "sch_1" });
  await openList([schedule({})]);
  await act(() => button("Delete").click());
  expect(button("Sure?").title).toBe("Click again to permanently delete");
  expect(calls("schedules.delete")).toEqual([]);
  await act(() => button("Sure?").click());
  await settle();
  expect(calls("schedules.delete")).toEqual([{ scheduleId: "sch_1" }]);
});

test("the editor creates a schedule from a saved run and shows the core's refusal", async () => {
  let created: Record<string, unknown> | null = null;
  handlers["schedules.create"] = (params) => {
    if (created) throw new Error("This recurrence never fires — pick a time in the future, a later end date or more runs.");
    created = params;
    return schedule({});
  };
  scheduleRun({ runId: "run-src", prompt: "Summarise the week's papers", modelId: "model-x" });
  await act(() => render(<ScheduleEditor />, root));
  expect(root.textContent).toContain("run id: run-src · model: model-x");
  expect(root.querySelector("[data-testid=cadence-preview]")?.textContent).toBe("Cadence preview: Weekly · Mon 09:00");
  await act(() => button("Sun").click());
  await act(() => button("Save schedule").click());
  await settle();
  expect(created).toMatchObject({
    source_run_id: "run-src",
    source_prompt: "Summarise the week's papers",
    source_model_id: "model-x",
    name: "Summarise the week's papers",
    recurrence: { kind: "weekly", days_of_week: [0, 1], time_of_day: "09:00" },
    replay: { strategy: "current_routing", conflict_policy: "skip_if_running", notify: true, catchup_policy: "skip" },
    enabled: true,
  });
  expect(scheduleEditor.value).toBeNull();
  expect(scheduleListOpen.value).toBe(true);
  scheduleRun({ runId: "run-src", prompt: "Summarise the week's papers" });
  await act(() => render(<ScheduleEditor />, root));
  await act(() => button("Save schedule").click());
  await settle();
  expect(root.querySelector("[role=alert]")?.textContent).toBe("This recurrence never fires — pick a time in the future, a later end date or more runs.");
});
