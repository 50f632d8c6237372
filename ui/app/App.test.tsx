import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { TICK_MS } from "../foundation/frameTicker";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { MainScreen } from "./App";
import { ATTACHMENTS_TOO_LARGE, MAX_ATTACHMENT_BYTES } from "./composerAttachments";
import { DRAFT_KEY, WORKSPACE_KEY } from "./composerSettings";
import { PLANNING_WAIT_TEXT } from "./screenText";
import { refreshRunList as refreshRunListOf } from "./refreshRuns";
import { createScreen, summaryOf, type Screen } from "./screen";
import { selectRunTab as selectRunTabOf } from "./selectRunTab";
import type { ArtifactRecord, LiveRunView, RunRecord, RunSummary } from "./types";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let runs: RunRecord[];
let artifacts: Record<string, ArtifactRecord[]>;
let overrides: Record<string, Handler>;

function run(id: string, createdAt: number, extra: Partial<RunRecord> = {}): RunRecord {
  return { id, name: "Zorne " + id.slice(0, 8), prompt: "prompt " + id, status: "complete", tasks: [], createdAt, updatedAt: createdAt + 1000, ...extra };
}

function artifact(id: string, runId: string, content: string): ArtifactRecord {
  return { id, name: "Variant " + id, type: "md", content, createdAt: 1, updatedAt: 1, version: 1, prompt: "p", score: 0.9, metadata: { runId } };
}

const base: Record<string, Handler> = {
  // The core lists summaries; a run is read whole through runs.get.
  "runs.list": (p) => runs.filter((r) => p.runId === undefined || r.id === p.runId).map(summaryOf),
  "runs.state": () => ({ inFlight: false, activeRunId: null, progress: {} }),
  "runs.get": (p) => ({ run: runs.find((r) => r.id === p.runId) ?? null, artifacts: artifacts[p.runId as string] ?? [] }),
  "runs.delete": (p) => {
    runs = runs.filter((r) => r.id !== p.runId);
    return { artifactsDeleted: 0 };
  },
  "kv.get": () => null,
  "kv.set": () => null,
  "storage.getAllArtifacts": () => [],
  "runs.startupNotice": () => ({ text: null }),
  "storage.writeStatus": () => ({ writable: true, problem: null }),
  "keys.has": () => false,
  "runtime.status": () => ({ connected: false, baseUrl: "http://127.0.0.1:8088/v1", origin: "http://127.0.0.1:8088", appName: "zornes-taveo", hasKey: false, maskedKey: "••••", local: true, checkedAt: 0 }),
  "runtime.modes": () => ({ connected: false, rows: [] }),
  "cost.active": () => null,
  "cost.get": () => null,
  "budget.current": () => null,
  "pacing.penalized": () => [],
  "runs.directives": () => ({ paused: false, directives: [], version: 0 }),
  "pageServices.attach": () => ({ ok: true }),
};

beforeEach(() => {
  // jsdom has no canvas; the particle field draws nothing.
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  runs = [];
  artifacts = {};
  overrides = {};
  shell = installFakeShell(({ message }) => {
    // Core methods and shell commands alike, by name.
    const method = (message.method ?? message.cmd) as string;
    const handler = overrides[method] ?? base[method];
    if (!handler) return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
    try {
      const value = handler((message.params ?? message.args ?? {}) as Record<string, unknown>);
      if (value instanceof Promise)
        return value.then(
          (late) => JSON.stringify({ ok: true, value: late ?? null }),
          (error) => JSON.stringify({ ok: false, error: error as object }),
        );
      return JSON.stringify({ ok: true, value: value ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error: error as object });
    }
  });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  shell.uninstall();
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
/** Waits past two ticks of the page ticker: a reply to a run event is applied at a tick, a folded second read at the next. */
const settleTick = () => act(async () => new Promise((resolve) => setTimeout(resolve, 2 * TICK_MS + 20)));

async function mount(screen: Screen = createScreen("light")): Promise<Screen> {
  await act(() => render(<MainScreen screen={screen} />, root));
  await settle();
  await settle();
  return screen;
}

function calls(method: string) {
  return shell.posted.filter((p) => (p.message.method ?? p.message.cmd) === method).map((p) => (p.message.params ?? p.message.args) as Record<string, unknown>);
}

function button(text: string): HTMLButtonElement {
  return [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;
}

function savedRunsButton(): HTMLButtonElement {
  return [...root.querySelectorAll("button")].find((b) => / saved runs?$/.test(b.textContent ?? ""))!;
}

function textarea(): HTMLTextAreaElement {
  return root.querySelector("textarea")!;
}

async function type(text: string) {
  await act(() => {
    textarea().value = text;
    textarea().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function key(name: string, shiftKey = false) {
  await act(() => {
    textarea().dispatchEvent(new KeyboardEvent("keydown", { key: name, shiftKey, bubbles: true, cancelable: true }));
  });
  await settle();
}

test("Enter sends the composer text through runs.send; Shift+Enter does not", async () => {
  overrides["runs.send"] = () => ({ runId: "run-new" });
  await mount();
  await type("write two ideas");
  await key("Enter", true);
  expect(calls("runs.send")).toEqual([]);
  await key("Enter");
  expect(calls("runs.send")).toEqual([
    { prompt: "write two ideas", options: { workflowMode: "create", compareBaseline: false } },
  ]);
  expect(textarea().value).toBe("");
});

test("files attached in the composer go with the send as Base64 and then leave it; a pick past the cap is refused whole", async () => {
  overrides["runs.send"] = () => ({ runId: "run-new" });
  await mount();
  const pick = async (files: File[]) => {
    const input = root.querySelector<HTMLInputElement>('[data-testid="attach-input"]')!;
    await act(() => {
      Object.defineProperty(input, "files", { value: files, configurable: true });
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
  };
  const chips = () => [...root.querySelectorAll('[data-testid="attachment-chip"]')].map((chip) => chip.firstChild?.textContent);
  await pick([new File(["a,b\n1,2\n"], "sales.csv", { type: "text/csv" })]);
  await pick([new File([new Uint8Array([0x89, 0x50])], "logo.png", { type: "image/png" }), new File(["x"], "notes")]);
  // The files are read one after another before they show.
  for (let turn = 0; turn < 50 && chips().length < 3; turn += 1) await settle();
  expect(chips()).toEqual(["sales.csv", "logo.png", "notes"]);
  expect(root.querySelector('[data-testid="notice"]')).toBeNull();
  await act(() => root.querySelector<HTMLButtonElement>('[title="Remove notes"]')!.click());
  const huge = new File(["x"], "huge.bin");
  Object.defineProperty(huge, "size", { value: MAX_ATTACHMENT_BYTES });
  await pick([huge]);
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toContain(ATTACHMENTS_TOO_LARGE);
  expect(chips()).toEqual(["sales.csv", "logo.png"]);
  await type("zip these files");
  await key("Enter");
  expect(calls("runs.send")).toEqual([
    {
      prompt: "zip these files",
      options: {
        workflowMode: "create",
        compareBaseline: false,
        attachments: [
          { name: "sales.csv", mimeType: "text/csv", data: btoa("a,b\n1,2\n") },
          { name: "logo.png", mimeType: "image/png", data: "iVA=" },
        ],
      },
    },
  ]);
  expect(chips()).toEqual([]);
});

test("a refusal for a missing key shows the core's banner, opens the key settings and keeps the composer text", async () => {
  const reason = "No active API key found. Add a provider key to start running prompts.";
  overrides["runs.send"] = () => {
    dispatchShellEvent({ event: "runs.notice", data: { kind: "api_key_required", text: reason } });
    throw { code: "rejected", message: "No usable API key for the routed worker model — add a provider key in the app (Settings → API keys) or switch models." };
  };
  const screen = await mount();
  const settingsTab = () => root.querySelector('[role="dialog"][aria-label="Settings"] [role="tab"][aria-selected="true"]')?.textContent;
  const closeSettings = () => act(() => root.querySelector<HTMLButtonElement>('[aria-label="Close settings"]')!.click());
  // The dialog was last shown on another tab: the refusal opens it on the keys all the same.
  await act(() => {
    screen.settingsTab.value = "updates";
    screen.settingsOpen.value = true;
  });
  expect(settingsTab()).toBe("Updates");
  await closeSettings();
  await type("hello");
  await key("Enter");
  const banner = root.querySelector('[role="alert"]')!;
  expect(banner.textContent).toContain(reason);
  expect(banner.textContent).toContain("Add API key");
  expect(root.querySelector('[data-testid="notice"]')).toBeNull();
  expect(settingsTab()).toBe("API keys");
  expect(textarea().value).toBe("hello");
  // So does the banner's "Add API key" after the user moved to another tab.
  await act(() => [...root.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((tab) => tab.textContent === "Engine")!.click());
  await closeSettings();
  await act(() => button("Add API key").click());
  expect(settingsTab()).toBe("API keys");
});

test("a database that cannot be written is named in a banner at start, sends are refused with it and the prompt stays", async () => {
  const problem =
    "The database /home/u/.local/share/zornes/zornes-db.sqlite cannot be written: it opened read-only, because the file or its folder does not allow writing. Nothing is saved until this is fixed.";
  overrides["storage.writeStatus"] = () => ({ writable: false, problem });
  // The core shows the run it found interrupted as cancelled, though it could not store that.
  runs = [run("r1", 1, { status: "cancelled" })];
  overrides["runs.send"] = () => {
    dispatchShellEvent({ event: "runs.notice", data: { kind: "banner", text: problem } });
    throw { code: "rejected", message: problem };
  };
  await mount();
  expect(root.querySelector('[role="alert"]')?.textContent).toContain(problem);
  expect(root.textContent).not.toMatch(/executing/i);

  await act(() => root.querySelector<HTMLButtonElement>('[role="alert"] button[aria-label="Dismiss"]')!.click());
  expect(root.querySelector('[role="alert"]')).toBeNull();
  await type("write a haiku");
  await key("Enter");
  expect(root.querySelector('[role="alert"]')?.textContent).toContain(problem);
  expect(textarea().value).toBe("write a haiku");
});

test("a write the core finds refused later brings the banner back", async () => {
  await mount();
  expect(root.querySelector('[role="alert"]')).toBeNull();
  const problem = "The database /d/zornes-db.sqlite cannot be written: writing a record failed (disk is full). Nothing is saved until this is fixed.";
  await act(() => dispatchShellEvent({ event: "storage.unwritable", data: { message: problem } }));
  expect(root.querySelector('[role="alert"]')?.textContent).toContain(problem);
});

test("a prompt the channel cannot take says what was wrong and stays in the composer", async () => {
  overrides["runs.send"] = () => {
    throw { code: "invalid_message", message: "the text holds an invalid character" };
  };
  await mount();
  await type("half a pair \ud83d");
  await key("Enter");
  expect(root.querySelector('[role="alert"]')?.textContent).toContain("Couldn't start the run: the text holds an invalid character");
  expect(textarea().value).toBe("half a pair \ud83d");
});

test("the notice about interrupted runs is shown at start", async () => {
  const text = "A run was interrupted when the app last closed. Open it from History and use ⟳ Resume to pick up where it left off.";
  overrides["runs.startupNotice"] = () => ({ text });
  await mount();
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toBe(text);
});

test("while a run is in flight Enter shows the in-flight notice and sends nothing", async () => {
  overrides["runs.state"] = () => ({ inFlight: true, activeRunId: "r1", progress: {} });
  runs = [run("r1", 1, { status: "executing" })];
  await mount();
  await type("another");
  await key("Enter");
  expect(calls("runs.send")).toEqual([]);
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toBe(
    "A run is already in flight — wait for it to finish or press Cancel first.",
  );
});

test("opening nine runs keeps only the eight newest tabs", async () => {
  runs = Array.from({ length: 9 }, (_, i) => run(`run-${i}`, 100 - i));
  await mount();
  for (const r of [...runs].reverse()) {
    await act(() => {
      savedRunsButton().dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    const row = root.querySelector(`li[data-run-id="${r.id}"] button`)!;
    await act(() => {
      row.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    await settle();
  }
  const tabs = [...root.querySelectorAll('[role="tab"]')].map((tab) => tab.getAttribute("data-run-id"));
  expect(tabs).toEqual(["run-0", "run-1", "run-2", "run-3", "run-4", "run-5", "run-6", "run-7"]);
});

test("live events update the panel: streaming tiles, progress and landed artifacts", async () => {
  runs = [run("r1", 1, { status: "executing", prompt: "make 3 variants" })];
  overrides["runs.state"] = () => ({ inFlight: true, activeRunId: "r1", progress: { r1: { done: 0, total: 3, status: "executing" } } });
  const screen = await mount();
  await act(() => {
    screen.viewType.value = "grid";
  });
  expect(root.querySelector('[data-testid="counter-done"]')?.textContent).toBe("DONE: 0/3");
  const view: LiveRunView = {
    run_id: "r1",
    plan: { run_id: "r1", tasks: [{ task_id: "task-variant-001" }, { task_id: "task-variant-002" }] },
    taskStates: { "task-variant-001": { status: "done", attempts: 1, assigned_agent_role: "CODE_GEN" } },
    blackboard: { "task-variant-001": { id: "a1", task_id: "task-variant-001", kind: "markdown", content: "first" } },
    streamingArtifacts: { "task-variant-002": "<b>partial</b> text" },
  };
  const reads = calls("runs.get").length;
  await act(() => {
    dispatchShellEvent({ event: "runs.live", data: { runId: "r1", view } });
    dispatchShellEvent({ event: "runs.artifacts", data: { runId: "r1", artifacts: [artifact("a1", "r1", "first result")] } });
    dispatchShellEvent({ event: "runs.progress", data: { runId: "r1", progress: { done: 1, total: 3, status: "executing" } } });
  });
  await settleTick();
  // The landed record is merged in as the core stored it: the run is not read again.
  expect(calls("runs.get").length).toBe(reads);
  expect(root.querySelector('[data-testid="counter-done"]')?.textContent).toBe("DONE: 1/3");
  const landed = root.querySelector<HTMLElement>('[data-testid="tile"]')!;
  expect(landed.getAttribute("data-artifact-id")).toBe("a1");
  await act(() => landed.click());
  expect(root.querySelector('[data-testid="artifact-viewer"] [data-testid="markdown-preview"]')?.textContent).toContain("first result");
  const streaming = root.querySelector('[data-testid="tile-running"]')!;
  expect(streaming.textContent).toContain("<b>partial</b> text");
  expect(streaming.querySelector("b")).toBeNull();
});

test("change events after a whole view stream into the tiles and the task list", async () => {
  runs = [run("r1", 1, { status: "executing", prompt: "make 2 variants" })];
  overrides["runs.state"] = () => ({ inFlight: true, activeRunId: "r1", progress: { r1: { done: 0, total: 2, status: "executing" } } });
  const screen = await mount();
  await act(() => {
    screen.viewType.value = "grid";
  });
  const view: LiveRunView = {
    run_id: "r1",
    plan: { run_id: "r1", tasks: [{ task_id: "task-variant-001" }, { task_id: "task-variant-002" }] },
    taskStates: { "task-variant-001": { status: "running", attempts: 1, assigned_agent_role: "CODE_GEN" } },
    blackboard: {},
    streamingArtifacts: { "task-variant-001": "Once" },
  };
  const streamed = () => [...root.querySelectorAll('[data-testid="tile-running"]')].map((tile) => tile.textContent ?? "");
  await act(() => dispatchShellEvent({ event: "runs.live", data: { runId: "r1", view } }));
  expect(streamed().some((text) => text.includes("Once"))).toBe(true);
  await act(() => {
    dispatchShellEvent({ event: "runs.live", data: { runId: "r1", changes: { streamAppend: { "task-variant-001": " upon" } } } });
    dispatchShellEvent({
      event: "runs.live",
      data: {
        runId: "r1",
        changes: {
          streamAppend: { "task-variant-001": " a time" },
          streamSet: { "task-variant-002": "Second" },
          taskStates: { "task-variant-002": { status: "running", attempts: 1, assigned_agent_role: "CODE_GEN" } },
        },
      },
    });
  });
  expect(streamed().some((text) => text.includes("Once upon a time"))).toBe(true);
  expect(streamed().some((text) => text.includes("Second"))).toBe(true);
  expect(screen.liveView.value?.taskStates["task-variant-002"]?.status).toBe("running");
  await act(() => {
    screen.viewType.value = "dag";
  });
  const cards = [...root.querySelectorAll('[data-task-id^="task-variant-"]')].map((card) => card.getAttribute("aria-label"));
  expect(cards).toEqual([" — running", " — running"]);
});

test("the theme is written at first render and on each toggle", async () => {
  const screen = await mount(createScreen("light"));
  expect(calls("kv.set").filter((p) => p.key === "app-theme")).toEqual([{ key: "app-theme", value: "light" }]);
  await act(() => {
    root.querySelector<HTMLButtonElement>('button[aria-label="Toggle theme"]')!.click();
  });
  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  expect(screen.theme.value).toBe("dark");
  expect(calls("kv.set").filter((p) => p.key === "app-theme").map((p) => p.value)).toEqual(["light", "dark"]);
});

test("deleting from history asks first and deletes only on yes", async () => {
  runs = [run("r1", 1, { prompt: "a saved prompt" })];
  await mount();
  const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
  await act(() => savedRunsButton().click());
  await act(() => root.querySelector<HTMLButtonElement>('button[aria-label="Delete run"]')!.click());
  await settle();
  expect(confirm).toHaveBeenCalledWith('Delete run "a saved prompt" and its artifacts? This can\'t be undone.');
  expect(calls("runs.delete")).toEqual([]);
  confirm.mockReturnValue(true);
  await act(() => root.querySelector<HTMLButtonElement>('button[aria-label="Delete run"]')!.click());
  await settle();
  expect(calls("runs.delete")).toEqual([{ runId: "r1" }]);
  expect(root.querySelector('[role="tab"]')).toBeNull();
});

test("a history row opens its run's report, which follows the record as the screen updates it", async () => {
  runs = [run("r1", 1, { prompt: "a saved prompt", taskStates: { a: { status: "done", attempts: 1, assigned_agent_role: "r" } } })];
  overrides["storage.getArtifactsByRun"] = () => [];
  const screen = await mount();
  await act(() => savedRunsButton().click());
  await act(() => root.querySelector<HTMLButtonElement>('button[aria-label="Run report"]')!.click());
  await settle();
  const tasksTile = () => root.querySelector('[data-testid="run-report"] [data-testid="report-tile-Tasks"]')?.textContent;
  expect(tasksTile()).toBe("Tasks1/1all settled");
  expect(calls("storage.getArtifactsByRun")).toEqual([{ runId: "r1" }]);
  await act(() => {
    screen.openedRun.value = { ...screen.currentRun.value!, taskStates: { a: { status: "done", attempts: 1, assigned_agent_role: "r" }, b: { status: "failed", attempts: 1, assigned_agent_role: "r" } } };
  });
  expect(tasksTile()).toBe("Tasks1/21 failed");
  expect(calls("storage.getArtifactsByRun").length).toBe(1);
});

test("the list, the tabs and the header show the core's summaries; only the open run and a reported one are read whole", async () => {
  const plan = { run_id: "r1", tasks: [{ task_id: "a" }, { task_id: "b" }, { task_id: "c" }] };
  const tasks = [
    { id: "a", prompt: "", status: "done", artifacts: [], createdAt: 1 },
    { id: "b", prompt: "", status: "failed", artifacts: [], createdAt: 1 },
  ] as RunRecord["tasks"];
  runs = [
    run("r1", 20, { prompt: "the newest request", plan, tasks, cost: { costUsd: 0.5, inputTokens: 1, outputTokens: 1, calls: 1, estimatedCalls: 0 } }),
    run("r2", 10, { prompt: "an older request", status: "error", taskStates: { a: { status: "done", attempts: 1, assigned_agent_role: "r" } } }),
  ];
  const summaries: RunSummary[] = [
    { id: "r1", name: "Zorne r1", prompt: "the newest request", status: "complete", createdAt: 20, updatedAt: 1020, spentUsd: 0.5, failedTasks: 1 },
    { id: "r2", name: "Zorne r2", prompt: "an older request", status: "error", createdAt: 10, updatedAt: 1010, spentUsd: 0, failedTasks: 0, scheduled_from_id: "s1" },
  ];
  overrides["runs.list"] = () => summaries;
  overrides["storage.getArtifactsByRun"] = () => [];
  await mount();
  expect(root.querySelector('[data-testid="header-label"]')?.textContent).toBe("ZORNES · the newest request");
  expect(root.querySelector('[data-testid="counter-done"]')?.textContent).toBe("DONE: 1/3");
  expect([...root.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent)).toEqual([expect.stringContaining("the newest request")]);
  expect(calls("runs.get")).toEqual([{ runId: "r1" }]);

  await act(() => savedRunsButton().click());
  const row = (id: string) => root.querySelector(`li[data-run-id="${id}"]`)!;
  expect(row("r1").textContent).toContain("$0.500");
  expect(row("r1").textContent).toContain("1 failed");
  expect(row("r2").textContent).toContain("sched");
  expect(row("r2").textContent).toContain("error");
  expect(row("r2").textContent).not.toContain("failed");
  expect(calls("runs.get")).toHaveLength(1);

  await act(() => row("r2").querySelector<HTMLButtonElement>('button[aria-label="Run report"]')!.click());
  await settle();
  expect(calls("runs.get")).toEqual([{ runId: "r1" }, { runId: "r2" }]);
  expect(root.querySelector('[data-testid="run-report"] [data-testid="report-tile-Tasks"]')?.textContent).toBe("Tasks1/1all settled");
});

test("a run's update reads that run's summary alone into the list, and a run gone leaves it", async () => {
  runs = [run("r1", 10), run("r2", 20)];
  const screen = await mount();
  const listed = () => screen.runs.value.map((entry) => `${entry.id}:${entry.status}`);
  expect(listed()).toEqual(["r2:complete", "r1:complete"]);
  const updated = async (runId: string, status: string) => {
    await act(() => dispatchShellEvent({ event: "runs.updated", data: { runId, status } }));
    await settle();
  };

  const cases: { change: () => void; runId: string; status: string; after: string[] }[] = [
    // A new run, one started at the same time as another (id order), one changed, one deleted elsewhere.
    { change: () => (runs = [run("r3", 30, { status: "executing" }), ...runs]), runId: "r3", status: "executing", after: ["r3:executing", "r2:complete", "r1:complete"] },
    { change: () => (runs = [run("r0", 20, { status: "error" }), ...runs]), runId: "r0", status: "error", after: ["r3:executing", "r0:error", "r2:complete", "r1:complete"] },
    { change: () => (runs = runs.map((r) => (r.id === "r3" ? { ...r, status: "complete" } : r))), runId: "r3", status: "complete", after: ["r3:complete", "r0:error", "r2:complete", "r1:complete"] },
    { change: () => (runs = runs.filter((r) => r.id !== "r2")), runId: "r2", status: "cancelled", after: ["r3:complete", "r0:error", "r1:complete"] },
  ];
  for (const { change, runId, status, after } of cases) {
    change();
    const before = calls("runs.list").length;
    await updated(runId, status);
    expect(calls("runs.list").slice(before)).toEqual([{ runId }]);
    expect(listed()).toEqual(after);
  }
});

test("until the open run is read whole, the header names it from its summary", async () => {
  overrides["runs.list"] = (): RunSummary[] => [
    { id: "r1", name: "Zorne r1", prompt: "a request still being read", status: "complete", createdAt: 20, updatedAt: 1020, spentUsd: 0, failedTasks: 0 },
  ];
  overrides["runs.get"] = () => new Promise(() => {});
  await mount();
  expect(calls("runs.get")).toEqual([{ runId: "r1" }]);
  expect(root.querySelector('[data-testid="header-label"]')?.textContent).toBe("ZORNES · a request still being read");
});

test("the composer shows the live intent label as the user types", async () => {
  await mount();
  expect(root.querySelector('[data-testid="intent-label"]')).toBeNull();
  await type("fix this bug in my code");
  expect(root.querySelector('[data-testid="intent-label"]')?.textContent).toMatch(/\d+%$/);
});

test("the Prompt Feed lists the history, puts a chosen prompt into the composer and clears only on yes", async () => {
  overrides["kv.get"] = (p) => (p.key === "zornes-prompt-history" ? JSON.stringify(["newest idea", "older idea", 7]) : null);
  await mount();
  await act(() => button("history ↑↓").click());
  const entries = [...root.querySelectorAll('[aria-label="Prompt history"] li')].map((li) => li.textContent);
  expect(entries).toEqual(["newest idea", "older idea"]);
  await act(() => root.querySelectorAll<HTMLButtonElement>('[aria-label="Prompt history"] li button')[1]!.click());
  expect(textarea().value).toBe("older idea");
  expect(root.querySelector('[aria-label="Prompt history"]')).toBeNull();
  await key("ArrowDown");
  expect(textarea().value).toBe("newest idea");

  const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
  await act(() => button("History").click());
  await act(() => button("Clear").click());
  expect(confirm).toHaveBeenCalledWith("Clear all 2 saved prompts?");
  expect(calls("kv.set").filter((p) => p.key === "zornes-prompt-history")).toEqual([]);
  confirm.mockReturnValue(true);
  await act(() => button("Clear").click());
  expect(calls("kv.set").filter((p) => p.key === "zornes-prompt-history")).toEqual([{ key: "zornes-prompt-history", value: "[]" }]);
  expect(root.querySelector('[aria-label="Prompt history"]')?.textContent).toContain("Empty echo...");
});

test("steering a running run shows its notice and the count of active directives", async () => {
  runs = [run("r1", 1, { status: "executing" })];
  overrides["runs.state"] = () => ({ inFlight: true, activeRunId: "r1", progress: {} });
  overrides["runs.directives"] = () => ({ paused: false, directives: [], version: 0 });
  overrides["runs.steer"] = (p) => ({ paused: false, directives: [{ text: p.text, version: 1 }], version: 1 });
  await mount();
  const field = root.querySelector<HTMLInputElement>('input[placeholder="Steer the run…"]')!;
  await act(() => {
    field.value = "  keep it short ";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(() => {
    field.form!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await settle();
  expect(calls("runs.steer")).toEqual([{ runId: "r1", text: "keep it short" }]);
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toBe(
    "Steering injected — it applies to every task claimed from now on.",
  );
  expect(root.querySelector('[data-testid="directives"]')?.textContent).toBe("1 active");
  expect(field.value).toBe("");
});

test("dictation without speech recognition says so", async () => {
  await mount();
  await act(() => button("voice").click());
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toBe("Speech recognition is not supported in this browser.");
});

test("the header's cost comes from the ledger's active frame with the run budget, and paced providers are named", async () => {
  runs = [run("r1", 1, { status: "executing", cost: { costUsd: 0.5, inputTokens: 0, outputTokens: 0, calls: 1, estimatedCalls: 0 } })];
  overrides["runs.state"] = () => ({ inFlight: true, activeRunId: "r1", progress: {} });
  overrides["cost.active"] = () => ({ runId: "r1", costUsd: 0.0123 });
  overrides["budget.current"] = () => ({ budgetUsd: 2, spentUsd: 0.0123 });
  overrides["pacing.penalized"] = () => ["openai", "google"];
  await mount();
  await settleTick();
  const header = root.querySelector("header")!;
  expect(header.querySelector('[data-testid="counter-cost"]')?.textContent).toBe("COST: $0.012 / $2.00");
  expect(header.textContent).toContain("PACING ×½ (openai, google)");
});

test("a prompt asking for several variants shows the spend estimate at the variantMax cap", async () => {
  overrides["settings.zorne.get"] = () => ({ variantMax: 4 });
  overrides["cost.estimateRun"] = (p) => ({ minText: "$0.010", maxText: "$0.040", count: p.variantCount });
  await mount();
  await type("give me 10 variants of a landing page");
  await act(() => new Promise((resolve) => setTimeout(resolve, 350)));
  await settle();
  expect(calls("cost.estimateRun")).toEqual([{ variantCount: 4, promptText: "give me 10 variants of a landing page" }]);
  expect(root.querySelector('[data-testid="spend-estimate"]')?.textContent).toBe("≈ $0.010–$0.040 · 4x");
  await type("just one page");
  await act(() => new Promise((resolve) => setTimeout(resolve, 350)));
  expect(root.querySelector('[data-testid="spend-estimate"]')).toBeNull();
});

const wait = (ms: number) => act(async () => new Promise((resolve) => setTimeout(resolve, ms)));

test("start-up writes neither the workspace nor the draft before it has read them back", async () => {
  runs = [run("r1", 2), run("r2", 1)];
  const stored: Record<string, string> = {
    [WORKSPACE_KEY]: JSON.stringify({ activeRunIds: ["r2", "r1"], currentRunId: "r2", viewType: "dag" }),
    [DRAFT_KEY]: JSON.stringify({ draft: "half-written idea", workflowMode: "create", savedAt: 1 }),
  };
  let release!: () => void;
  const storageAnswers = new Promise<void>((resolve) => (release = resolve));
  overrides["kv.get"] = async (p) => {
    await storageAnswers;
    return stored[p.key as string] ?? null;
  };
  const screen = await mount();
  // Past both save delays while the stored values are still on their way.
  await wait(600);
  const saves = () => calls("kv.set").filter((p) => p.key === WORKSPACE_KEY || p.key === DRAFT_KEY);
  expect(saves()).toEqual([]);

  release();
  await settle();
  await settle();
  await settle();
  expect(textarea().value).toBe("half-written idea");
  expect(screen.openTabs.value).toEqual(["r2", "r1"]);
  expect(screen.currentRunId.value).toBe("r2");
  expect(screen.viewType.value).toBe("dag");
  await wait(500);
  for (const save of saves()) {
    const value = JSON.parse(save.value as string) as Record<string, unknown>;
    if (save.key === WORKSPACE_KEY) expect(value).toEqual({ activeRunIds: ["r2", "r1"], currentRunId: "r2", viewType: "dag" });
    else expect(value.draft).toBe("half-written idea");
  }
});

test("while the plan is made the header says so, Cancel aims at the planned run and pause and steering wait", async () => {
  runs = [run("r-old", 1, { prompt: "an earlier run" })];
  let answerSend!: (error: unknown) => void;
  overrides["runs.send"] = () => new Promise((_resolve, reject) => (answerSend = reject));
  overrides["runs.cancel"] = () => ({ cancelled: true });
  await mount();
  expect(root.querySelector('[data-testid="header-label"]')?.textContent).toBe("ZORNES · an earlier run");
  await type("write two ideas");
  await key("Enter");
  await act(() => {
    dispatchShellEvent({ event: "runs.planning", data: { runId: "r-new", planning: true, waitingOnModel: false } });
    dispatchShellEvent({ event: "runs.planning", data: { runId: "r-new", planning: true, waitingOnModel: true } });
  });
  expect(root.querySelector('[data-testid="planning-status"]')?.textContent).toBe(PLANNING_WAIT_TEXT);
  // Pause and steering are not offered for the run shown before, nor for the run still being planned.
  expect(root.querySelector('input[placeholder="Steer the run…"]')).toBeNull();

  await act(() => button("Cancel").click());
  await settle();
  expect(calls("runs.cancel")).toEqual([{ runId: "r-new" }]);
  await act(() => {
    dispatchShellEvent({ event: "runs.planning", data: { runId: "r-new", planning: false, waitingOnModel: false } });
    dispatchShellEvent({ event: "runs.notice", data: { kind: "notice", text: "Run cancelled." } });
    answerSend({ code: "cancelled", message: "Run cancelled." });
  });
  await settle();
  await settle();
  expect(root.querySelector('[data-testid="planning-status"]')).toBeNull();
  expect(root.querySelector('[data-testid="notice"]')?.textContent).toBe("Run cancelled.");
  expect(root.querySelector('[role="alert"]')).toBeNull();
  expect(calls("runs.pause")).toEqual([]);
  expect(calls("runs.steer")).toEqual([]);
  expect(button("Cancel")).toBeUndefined();
});

test("a run started elsewhere and cancelled while planned leaves the screen idle", async () => {
  await mount();
  await act(() => {
    dispatchShellEvent({ event: "runs.planning", data: { runId: "r-ext", planning: true, waitingOnModel: true } });
  });
  expect(button("Cancel")).toBeDefined();
  expect(root.querySelector('[data-testid="planning-status"]')?.textContent).toBe(PLANNING_WAIT_TEXT);
  await act(() => {
    dispatchShellEvent({ event: "runs.planning", data: { runId: "r-ext", planning: false, waitingOnModel: false } });
  });
  await settle();
  expect(root.querySelector('[data-testid="planning-status"]')).toBeNull();
  expect(button("Cancel")).toBeUndefined();
});

test("once mounted, the main screen answers embeddings and the local engine (never JavaScript runs), tells the core the local models' state, and leaves the Python worker to the first Python run", async () => {
  const idle: Array<{ callback: () => void; timeout: number }> = [];
  const host = window as unknown as { requestIdleCallback?: unknown; cancelIdleCallback?: unknown };
  host.requestIdleCallback = (callback: () => void, options: { timeout: number }) => idle.push({ callback, timeout: options.timeout });
  host.cancelIdleCallback = () => undefined;
  try {
    await mount();
    expect(calls("pageServices.attach")).toEqual([{ services: ["embed.texts", "localEngine"] }]);
    await settle();
    expect(calls("localModels.state")).toEqual([
      { residentModelId: null, loadable: [], records: expect.arrayContaining(["Llama-3.2-3B-Instruct-q4f32_1-MLC"]) },
    ]);
    for (const entry of idle) await act(() => entry.callback());
    await settle();
    expect(calls("codeRuntimes.warmUp")).toEqual([]);
  } finally {
    delete host.requestIdleCallback;
    delete host.cancelIdleCallback;
  }
});

test("a run's view state is restored when it is opened and saved half a second after it changes", async () => {
  const pinned = (id: string) => ({ ...artifact(id, "r1", "# " + id), metadata: { runId: "r1", pinned: true } });
  runs = [
    run("r1", 2, { uiState: { selectedArtifactId: "a2", compareIds: ["a1", "gone", "a3"], pinFilterActive: true } }),
    run("r2", 1, { uiState: { compareIds: ["b1", "b2", "b3"], pinFilterActive: true } }),
  ];
  artifacts = { r1: [artifact("a1", "r1", "# a1"), pinned("a2"), artifact("a3", "r1", "# a3")], r2: ["b1", "b2", "b3"].map((id) => artifact(id, "r2", id)) };
  overrides["runs.saveUiState"] = () => ({ saved: true });
  const screen = await mount();
  await settle();
  // Of three stored compare ids two remain: compare mode is on with them; the pin filter has a pinned artifact.
  expect(screen.selectedArtifactId.value).toBe("a2");
  expect(screen.compareMode.value).toBe(true);
  expect(screen.compareSelection.value).toEqual(["a1", "a3"]);
  expect(screen.pinFilter.value).toBe(true);

  await act(async () => void (screen.selectedArtifactId.value = "a1"));
  await wait(600);
  expect(calls("runs.saveUiState").at(-1)).toEqual({ runId: "r1", uiState: { selectedArtifactId: "a1", compareIds: ["a1", "a3"], pinFilterActive: true } });

  // Three that still exist turn compare mode off; no pinned artifact keeps the filter off.
  const { selectRunTab } = await import("./selectRunTab");
  await act(() => selectRunTab(screen, "r2"));
  expect(screen.selectedArtifactId.value).toBeNull();
  expect(screen.compareMode.value).toBe(false);
  expect(screen.compareSelection.value).toEqual([]);
  expect(screen.pinFilter.value).toBe(false);
});

test("a run opened by a send, a continue or an evolution starts with nothing selected and no inspector, and its view state is saved once it ends", async () => {
  const plan = { run_id: "r1", tasks: [{ task_id: "task-variant-001" }] };
  runs = [run("r1", 1, { plan, uiState: { selectedArtifactId: "a1" } })];
  artifacts = { r1: [artifact("a1", "r1", "# one")], r2: [artifact("b1", "r2", "# two")], r3: [artifact("c1", "r3", "# three")] };
  overrides["runs.saveUiState"] = () => ({ saved: true });
  overrides["runs.continue"] = () => ({ continued: true });
  overrides["runs.evolve"] = () => ({ runId: "r3", notice: "Evolving 1 champion" });
  overrides["runs.send"] = () => {
    runs = [run("r2", 2, { status: "executing" }), ...runs];
    return { runId: "r2" };
  };
  const screen = await mount();
  const opened = (id: string) => act(async () => {
    screen.selectedArtifactId.value = id;
    screen.inspectorTaskId.value = "task-variant-001";
  });
  const finish = async (id: string) => {
    runs = runs.map((entry) => (entry.id === id ? { ...entry, status: "complete" } : entry));
    await act(() => dispatchShellEvent({ event: "runs.updated", data: { runId: id, status: "complete" } }));
    await settle();
  };
  const saved = (runId: string) => calls("runs.saveUiState").filter((call) => call.runId === runId);
  expect(screen.selectedArtifactId.value).toBe("a1");
  await opened("a1");

  await type("a new request");
  await key("Enter");
  expect(screen.currentRunId.value).toBe("r2");
  expect([screen.selectedArtifactId.value, screen.inspectorTaskId.value]).toEqual([null, null]);
  await finish("r2");
  await act(async () => void (screen.selectedArtifactId.value = "b1"));
  await wait(600);
  expect(saved("r2").at(-1)).toEqual({ runId: "r2", uiState: { selectedArtifactId: "b1" } });

  // Continuing a run closes the selection and the inspector; its own view state is saved again afterwards.
  await act(() => selectRunTabOf(screen, "r1"));
  await opened("a1");
  const { continueRun, evolveChampions } = await import("./runOperations");
  await act(() => continueRun(screen, screen.currentRun.value!));
  expect([screen.currentRunId.value, screen.selectedArtifactId.value, screen.inspectorTaskId.value]).toEqual(["r1", null, null]);
  expect(screen.artifacts.value.map((entry) => entry.id)).toEqual(["a1"]);
  overrides["runs.state"] = () => ({ inFlight: false, activeRunId: null, progress: {} });
  await finish("r1");
  const before = saved("r1").length;
  await act(async () => void (screen.selectedArtifactId.value = "a1"));
  await wait(600);
  expect(saved("r1").slice(before).at(-1)).toEqual({ runId: "r1", uiState: { selectedArtifactId: "a1" } });

  // An evolution's new run, likewise.
  await opened("a1");
  runs = [run("r3", 3, { status: "executing" }), ...runs];
  await act(() => evolveChampions(screen, screen.currentRun.value!));
  expect([screen.currentRunId.value, screen.selectedArtifactId.value, screen.inspectorTaskId.value]).toEqual(["r3", null, null]);
  await act(() => refreshRunListOf(screen));
  await finish("r3");
  await act(async () => void (screen.selectedArtifactId.value = "c1"));
  await wait(600);
  expect(saved("r3").at(-1)).toEqual({ runId: "r3", uiState: { selectedArtifactId: "c1" } });
}, 20_000);

test("no view state is written for a run in flight", async () => {
  runs = [run("r1", 2, { status: "executing" })];
  artifacts = { r1: [artifact("a1", "r1", "x")] };
  const screen = await mount();
  await act(async () => void (screen.selectedArtifactId.value = "a1"));
  await wait(600);
  expect(calls("runs.saveUiState")).toEqual([]);
});

test("the pin filter in the run panel shows only pinned artifacts until it is turned off", async () => {
  runs = [run("r1", 2)];
  artifacts = { r1: [artifact("a1", "r1", "# one"), { ...artifact("a2", "r1", "# two"), metadata: { runId: "r1", pinned: true } }] };
  overrides["runs.saveUiState"] = () => ({ saved: true });
  const screen = await mount();
  await settle();
  const tiles = () => root.querySelectorAll("[data-artifact-id]").length;
  const all = tiles();
  const toggle = () => [...root.querySelectorAll("button")].find((b) => b.title === "Show only pinned artifacts" || b.title === "Show every artifact")!;
  await act(() => toggle().click());
  expect(screen.pinFilter.value).toBe(true);
  expect(toggle().getAttribute("aria-pressed")).toBe("true");
  expect(tiles()).toBe(all - 1);
  await act(() => toggle().click());
  expect(tiles()).toBe(all);
});

test("files dropped on the composer attach once each, show their sizes, and clear all empties the list", async () => {
  const screen = await mount();
  const zone = root.querySelector<HTMLElement>('[data-testid="composer-drop"]')!;
  const drop = async (files: File[]) => {
    const transfer = { types: ["Files"], files };
    const over = new Event("dragover", { bubbles: true, cancelable: true });
    Object.defineProperty(over, "dataTransfer", { value: transfer });
    await act(() => void zone.dispatchEvent(over));
    expect(zone.hasAttribute("data-dragging")).toBe(true);
    const dropped = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(dropped, "dataTransfer", { value: transfer });
    await act(() => void zone.dispatchEvent(dropped));
    for (let turn = 0; turn < 50 && screen.attachments.value.length < files.length; turn += 1) await settle();
  };
  const big = new File([new Uint8Array(Math.round(1.1 * 1024 * 1024))], "scan.pdf", { type: "application/pdf" });
  const small = new File(["tiny"], "note.txt", { type: "text/plain" });
  await drop([big, small]);
  await drop([small]);
  expect(zone.hasAttribute("data-dragging")).toBe(false);
  const chips = [...root.querySelectorAll('[data-testid="attachment-chip"]')].map((chip) => chip.textContent);
  expect(chips).toEqual(["scan.pdf1.1 MB×", "note.txt1 KB×"]);
  await act(() => button("clear all").click());
  expect(root.querySelectorAll('[data-testid="attachment-chip"]')).toHaveLength(0);
  expect(button("clear all")).toBeUndefined();
}, 15_000);

test("the composer's skills button opens the context orchestrator", async () => {
  const screen = await mount();
  await act(() => button("skills").click());
  expect(screen.contextOpen.value).toBe(true);
});

test("the composer's enhance button rewrites the text, says so while it runs, and ↑ brings the original back", async () => {
  let release: () => void = () => {};
  let history: string[] = [];
  overrides["runs.enhancePrompt"] = (p) =>
    new Promise((resolve) => {
      release = () => {
        history = [p.text as string];
        resolve({ enhanced: "A bold slogan for a river bike shop." });
      };
    });
  overrides["kv.get"] = (p) => (p.key === "zornes-prompt-history" ? JSON.stringify(history) : null);
  await mount();
  expect(button("enhance").disabled).toBe(true);
  await type("Write a slogan");
  await act(() => button("enhance").click());
  expect(button("Enhancing…").disabled).toBe(true);
  expect(button("Enhancing…").title).toBe("Enhance Prompt (original stays one ↑ away in history)");
  await act(async () => release());
  await settle();
  expect(textarea().value).toBe("A bold slogan for a river bike shop.");
  await key("ArrowUp");
  expect(textarea().value).toBe("Write a slogan");
});

test("a researched run opens its research sources: counts, queries, candidates, captures, allocation and notes", async () => {
  const forageTrace = {
    plan: { queries: [{ query: "bridge load limits", angle: "primary" }] },
    candidatesConsidered: [
      { url: "https://a.example/x", title: "Load tables", domain: "a.example", angle: "primary", finalScore: 0.876 },
      { url: "https://b.example/y", title: "", domain: "b.example", angle: "contrarian", finalScore: 0.5 },
    ],
    fetchOutcomes: [
      { url: "https://a.example/x", ok: true, bytes: 10, error: "" },
      { url: "https://b.example/y", ok: false, bytes: 0, error: "robots.txt disallows" },
    ],
    allocation: { "task-variant-001": ["https://a.example/x", "https://b.example/y"] },
    notes: ["one source was thin"],
    stats: { fetched: 1, considered: 2, allocated: 2 },
  };
  runs = [run("r1", 2, { forageTrace }), run("r2", 1)];
  await mount();
  await settle();
  await act(() => [...root.querySelectorAll("button")].find((b) => b.textContent === "sources")!.click());
  const modal = document.querySelector('[data-testid="research-sources"]')!;
  expect(modal.querySelector('[data-testid="research-summary"]')!.textContent).toBe("1 pages captured · 2 candidates considered · 2 allocations");
  for (const line of [
    "bridge load limits (primary)",
    "0.88 primary Load tables",
    "0.50 contrarian b.example",
    "1 succeeded · 1 failed",
    "✕ https://b.example/y — robots.txt disallows",
    "task-variant-001 https://a.example/x  ·  https://b.example/y",
    "— one source was thin",
  ])
    expect([...modal.querySelectorAll("p")].map((p) => p.textContent)).toContain(line);
  await act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(document.querySelector('[data-testid="research-sources"]')).toBeNull();
});

function titled(title: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll("button")].find((b) => b.title === title);
}

test("the run panel's Continue waits for a prompt and for the run in flight; its schedule button seeds the editor with the open run", async () => {
  const { scheduleEditor, scheduleListOpen } = await import("../schedules/scheduleViews");
  const empty = await mount();
  const panel = () => root.querySelector('[data-testid="run-panel-header"]')!;
  const panelButton = (text: string) => [...panel().querySelectorAll("button")].find((b) => b.textContent === text);
  expect(panelButton("Continue")?.disabled).toBe(true);
  expect([...root.querySelectorAll("header button")].map((b) => b.textContent)).not.toContain("Continue");
  expect(panelButton("schedule")).toBeUndefined();
  act(() => render(null, root));

  runs = [run("r1", 2, { name: "Bakery run", prompt: "Write 3 bakery slogans" })];
  const screen = await mount();
  expect(empty.currentRun.value).toBeNull();
  expect(screen.currentRun.value?.id).toBe("r1");
  expect(panelButton("Continue")?.disabled).toBe(false);
  await act(() => void (screen.inFlight.value = true));
  expect(panelButton("Continue")?.disabled).toBe(true);
  await act(() => void (screen.inFlight.value = false));
  await act(() => panelButton("schedule")!.click());
  expect(scheduleEditor.value).toEqual({ seed: { runId: "r1", prompt: "Write 3 bakery slogans", name: "Bakery run" } });
  scheduleEditor.value = null;
  await act(() => panelButton("scheduled")!.click());
  expect(scheduleListOpen.value).toBe(true);
  scheduleListOpen.value = false;
});

test("an insert from the context dialog goes in at the composer's caret, closes the dialog and leaves the caret after it", async () => {
  overrides["skills.list"] = () => ({ skills: [{ id: "skill-a", name: "Terse", intent: "CODE", content: "Be terse.", enabled: true }] });
  const screen = await mount();
  await type("Write  about bread");
  await act(() => {
    textarea().focus();
    textarea().setSelectionRange(6, 6);
    textarea().blur();
  });
  await act(() => button("skills").click());
  await settle();
  await act(() => titled("Insert this skill into the prompt")!.click());
  expect(textarea().value).toBe("Write @skill:skill-a  about bread");
  expect(screen.contextOpen.value).toBe(false);
  await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
  expect(document.activeElement).toBe(textarea());
  expect(textarea().selectionStart).toBe("Write @skill:skill-a ".length);
});

test("every tab with a prompt offers resume, disabled while a run is in flight; a run without a prompt has none", async () => {
  runs = [run("done", 3), run("bare", 2, { prompt: "" })];
  overrides["kv.get"] = (p) => (p.key === "kestrivel_workspace_v1" ? JSON.stringify({ activeRunIds: ["done", "bare"], currentRunId: "done" }) : null);
  const screen = await mount();
  const resume = (id: string) => root.querySelector<HTMLButtonElement>(`[role="tab"][data-run-id="${id}"] button[title="Resume — continue this run or start it fresh"]`);
  expect(resume("done")?.disabled).toBe(false);
  expect(resume("bare")).toBeNull();
  await act(() => void (screen.inFlight.value = true));
  expect(resume("done")?.disabled).toBe(true);
});

test("a fresh profile exports and imports the workspace from the composer's footer", async () => {
  overrides["workspace.exportFileName"] = () => ({ fileName: "zornes-export-2026-01-02-03-04-05.json" });
  overrides["dialog|save"] = () => null;
  overrides["dialog|open"] = () => null;
  await mount();
  const footer = root.querySelector('[data-testid="composer-footer"]')!;
  const footerButton = (text: string) => [...footer.querySelectorAll("button")].find((b) => b.textContent === text)!;
  await act(() => footerButton("export").click());
  await settle();
  expect(calls("dialog|save")).toEqual([{ defaultPath: "zornes-export-2026-01-02-03-04-05.json", filters: [{ name: "Zornes export", extensions: ["json"] }] }]);
  await act(() => footerButton("import").click());
  await settle();
  expect(calls("dialog|open")).toEqual([{ filters: [{ name: "Zornes export, zip or Markdown", extensions: ["json", "zip", "md"] }] }]);
});

test("the Prompt Feed opens beside the button that asked for it, and that button closes it again", async () => {
  await mount();
  const feed = () => root.querySelector('[aria-label="Prompt history"]');
  await act(() => button("History").click());
  expect(feed()?.closest("header")).not.toBeNull();
  await act(() => {
    button("History").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    button("History").click();
  });
  expect(feed()).toBeNull();
  await act(() => button("history ↑↓").click());
  expect(feed()?.closest('[data-testid="composer-card"]')).not.toBeNull();
  await act(() => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect(feed()).toBeNull();
});

test("a tile named after its task id shows the task's title from the plan; other names stay", async () => {
  const plan = {
    run_id: "r1",
    tasks: [
      { task_id: "task-first-person-author-2-aphi", title: "First-person author" },
      { task_id: "task-untitled-0-k2m9", title: "task-untitled-0-k2m9" },
      { task_id: "task-variant-001", title: "Variant 1 — Warm and rustic" },
    ],
  };
  runs = [run("r1", 2, { plan })];
  const named = (id: string, name: string, taskId: string): ArtifactRecord => ({ ...artifact(id, "r1", "# x"), name, metadata: { runId: "r1", taskId } });
  artifacts = {
    r1: [
      named("a1", "Agent: task-first-person-author-2-aphi", "task-first-person-author-2-aphi"),
      named("a2", "Agent: task-untitled-0-k2m9", "task-untitled-0-k2m9"),
      named("a3", "Variant 1", "task-variant-001"),
    ],
  };
  await mount();
  await settle();
  const names = [...root.querySelectorAll('[data-testid="tile-name"]')].map((name) => name.textContent);
  expect(names).toEqual(["First-person author", "Agent: task-untitled-0-k2m9", "Variant 1"]);
});
