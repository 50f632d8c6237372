import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { ResumeRunDialog } from "./ResumeRunDialog";
import { continueChoice, openResume, restartRun } from "./runOperations";
import { createScreen, summaryOf, type Screen } from "./screen";
import type { RunRecord } from "./types";
import { askImportQuestions, importFile } from "./workspaceTransfer";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let handlers: Record<string, Handler>;

const plan = { run_id: "r1", tasks: [], edges: [], agent_specs: [], constraints: { max_agents: 5 } };

function storedRun(extra: Partial<RunRecord> = {}): RunRecord {
  return { id: "r1", name: "Zorne r1", prompt: "Write a haiku about autumn leaves falling on a quiet pond", status: "cancelled", tasks: [], createdAt: 1, updatedAt: 2, plan, ...extra } as RunRecord;
}

beforeEach(() => {
  handlers = {};
  shell = installFakeShell(({ channel, message }) => {
    const name = (channel === "core" ? message.method : message.cmd) as string;
    const params = (channel === "core" ? message.params : message.args) as Record<string, unknown>;
    const handler = handlers[name];
    if (!handler) return JSON.stringify({ ok: false, error: { code: "not_found", message: name } });
    return JSON.stringify({ ok: true, value: handler(params ?? {}) ?? null });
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

function calls(name: string) {
  return shell.posted.filter((p) => (p.message.method ?? p.message.cmd) === name).map((p) => (p.message.params ?? p.message.args) as Record<string, unknown>);
}

function choice(label: string): HTMLButtonElement {
  return [...root.querySelectorAll("button")].find((b) => b.textContent?.startsWith(label))!;
}

async function openDialog(screen: Screen, audit: unknown, run = storedRun()) {
  handlers["runs.resumeAudit"] = () => audit;
  // A run that is not the current one is read whole before the dialog opens.
  handlers["runs.get"] = () => ({ run, artifacts: [] });
  await act(() => render(<ResumeRunDialog screen={screen} />, root));
  await act(() => openResume(screen, run));
  await settle();
}

test("a run whose tasks are all done shows its counts and cannot be continued", async () => {
  const screen = createScreen();
  await openDialog(screen, { eligible: 0, blocked: 0, alreadyDone: 3 });
  expect(root.querySelector("h2")?.textContent).toBe('Resume "Write a haiku about autumn leaves falling on a q"?');
  expect(root.textContent).toContain("0 ready · 0 blocked · 3 done");
  expect(choice("Continue this run").disabled).toBe(true);
  expect(choice("Continue this run").textContent).toContain("Nothing left to run — this run already finished.");
});

test("continue asks the core to continue the run and closes the dialog", async () => {
  const screen = createScreen();
  handlers["runs.continue"] = () => ({ runId: "r1" });
  await openDialog(screen, { eligible: 2, blocked: 1, alreadyDone: 1 });
  expect(choice("Continue this run").textContent).toContain("Keeps finished work; only runs unfinished tasks.");
  await act(() => choice("Continue this run").click());
  await settle();
  expect(calls("runs.continue")).toEqual([{ runId: "r1" }]);
  expect(screen.resumeTarget.value).toBeNull();
  expect(screen.currentRunId.value).toBe("r1");
  expect(screen.openTabs.value[0]).toBe("r1");
  expect(screen.viewType.value).toBe("dag");
});

test("start fresh loads the stored prompt into the composer; Escape and the backdrop close the dialog", async () => {
  const screen = createScreen();
  await openDialog(screen, null);
  expect(choice("Continue this run").textContent).toContain("Couldn't analyze this run's remaining work.");
  await act(() => choice("Start fresh").click());
  expect(screen.composerText.value).toBe(storedRun().prompt);
  expect(screen.resumeTarget.value).toBeNull();

  await act(() => openResume(screen, storedRun()));
  await act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  });
  expect(screen.resumeTarget.value).toBeNull();
  await act(() => openResume(screen, storedRun()));
  await settle();
  await act(() => (root.querySelector("[data-testid=resume-backdrop]") as HTMLElement).click());
  expect(screen.resumeTarget.value).toBeNull();
});

test("Escape reaches other handlers while the dialog is closed", async () => {
  const screen = createScreen();
  await act(() => render(<ResumeRunDialog screen={screen} />, root));
  let seen = 0;
  const listener = () => seen++;
  window.addEventListener("keydown", listener);
  await act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  });
  window.removeEventListener("keydown", listener);
  expect(seen).toBe(1);
});

test("resume and restart are refused while busy or without a prompt", async () => {
  const cases: { busy: boolean; prompt: string; act: (screen: Screen, run: RunRecord) => unknown; banner: string }[] = [
    { busy: true, prompt: "p", act: openResume, banner: "Wait for the current run to finish before resuming." },
    { busy: false, prompt: "", act: openResume, banner: "This run has no saved prompt; cannot resume." },
    { busy: true, prompt: "p", act: (s, r) => restartRun(s, r), banner: "Wait for the current run to finish before restarting." },
    { busy: false, prompt: "", act: (s, r) => restartRun(s, r), banner: "This run has no saved prompt; cannot restart." },
  ];
  for (const c of cases) {
    const screen = createScreen();
    screen.inFlight.value = c.busy;
    await c.act(screen, storedRun({ prompt: c.prompt }));
    expect(screen.banner.value?.text).toBe(c.banner);
    expect(screen.resumeTarget.value).toBeNull();
  }
  expect(calls("runs.resumeAudit")).toEqual([]);
  expect(continueChoice({ eligible: 0, blocked: 2, alreadyDone: 0 }).disabled).toBe(false);
});

test("the import questions are asked in order and a declined one ends the import", () => {
  const questions = { importAgain: "again?", asCopies: "copies?", importSchedules: "schedules?", enableSchedules: "enable?" };
  const cases: { answers: Record<string, boolean>; expected: unknown; asked: string[] }[] = [
    { answers: { "again?": false }, expected: null, asked: ["again?"] },
    { answers: { "again?": true, "copies?": false }, expected: null, asked: ["again?", "copies?"] },
    {
      answers: { "again?": true, "copies?": true, "schedules?": false },
      expected: { importAgain: true, asCopies: true, importSchedules: false, enableSchedules: false },
      asked: ["again?", "copies?", "schedules?"],
    },
    {
      answers: { "again?": true, "copies?": true, "schedules?": true, "enable?": true },
      expected: { importAgain: true, asCopies: true, importSchedules: true, enableSchedules: true },
      asked: ["again?", "copies?", "schedules?", "enable?"],
    },
  ];
  for (const c of cases) {
    const asked: string[] = [];
    const answers = askImportQuestions({ questions }, (q) => (asked.push(q), c.answers[q] ?? false));
    expect(answers).toEqual(c.expected);
    expect(asked).toEqual(c.asked);
  }
});

test("a JSON export is analysed, asked about and applied with the answers, then its first run opens", async () => {
  const screen = createScreen();
  handlers["dialog|open"] = () => "/home/me/zornes-export.json";
  handlers["workspace.importAnalyze"] = () => ({ questions: { asCopies: "2 items in this archive already exist locally." } });
  handlers["workspace.importApply"] = () => ({ notice: "Imported 1 run, 2 artifacts · 2 imported as copies.", firstRunId: "r9", warnings: [] });
  handlers["runs.list"] = () => [storedRun({ id: "r9" })];
  handlers["runs.get"] = () => ({ run: storedRun({ id: "r9" }), artifacts: [] });
  const asked: string[] = [];
  await importFile(screen, (q) => (asked.push(q), true));
  expect(asked).toEqual(["2 items in this archive already exist locally."]);
  expect(calls("workspace.importApply")).toEqual([
    { path: "/home/me/zornes-export.json", answers: { importAgain: false, asCopies: true, importSchedules: false, enableSchedules: false } },
  ]);
  expect(screen.currentRunId.value).toBe("r9");
  expect(screen.notice.value).toBe("Imported 1 run, 2 artifacts · 2 imported as copies.");

  // Cancelling the copies question applies nothing.
  const declined = createScreen();
  await importFile(declined, () => false);
  expect(calls("workspace.importApply")).toHaveLength(1);
});

test("the saved-runs rows offer resume for every run with a prompt and evolve only for complete ones, neither while a run is in flight; zip export writes where the save dialog says", async () => {
  const { SavedRunsList } = await import("./SavedRunsList");
  const screen = createScreen();
  screen.runs.value = [storedRun({ id: "done", status: "complete" }), storedRun({ id: "stopped", status: "cancelled" }), storedRun({ id: "bare", status: "complete", prompt: "" })].map(summaryOf);
  handlers["runs.exportZipName"] = () => ({ fileName: "zorne-run-Write a haiku.zip", artifacts: 2 });
  handlers["dialog|save"] = () => "/home/me/zorne-run-Write a haiku.zip";
  handlers["runs.exportZip"] = () => ({ notice: "Exported 2 artifact(s) + run report as a .zip bundle.", written: true });
  await act(() => render(<SavedRunsList screen={screen} />, root));
  const row = (id: string) => root.querySelector(`[data-run-id=${id}]`)!;
  const titles = (id: string) => [...row(id).querySelectorAll("button[aria-label]")].map((b) => b.getAttribute("title"));
  expect(titles("done")).toEqual(["Resume run", "Restart run", "Evolve champions", "Schedule run", "Run report", "Export run as zip", "Delete run"]);
  expect(titles("stopped")).toEqual(["Resume run", "Restart run", "Schedule run", "Run report", "Export run as zip", "Delete run"]);
  expect(titles("bare")).toEqual(["Restart run", "Evolve champions", "Run report", "Export run as zip", "Delete run"]);
  await act(() => void (screen.inFlight.value = true));
  expect(titles("done")).toEqual(["Restart run", "Schedule run", "Run report", "Export run as zip", "Delete run"]);
  await act(() => void (screen.inFlight.value = false));

  await act(() => (row("done").querySelector("button[title='Export run as zip']") as HTMLButtonElement).click());
  await settle();
  expect(calls("dialog|save")).toEqual([{ defaultPath: "zorne-run-Write a haiku.zip", filters: [{ name: "Zip archive", extensions: ["zip"] }] }]);
  expect(calls("runs.exportZip")).toEqual([{ runId: "done", path: "/home/me/zorne-run-Write a haiku.zip" }]);
  expect(screen.notice.value).toBe("Exported 2 artifact(s) + run report as a .zip bundle.");
});
