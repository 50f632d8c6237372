import { afterEach, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { WORKSPACE_KEY } from "./composerSettings";
import { loadData } from "./loadData";
import { createScreen, type Screen } from "./screen";
import { sendPrompt } from "./sendPrompt";

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

const run = (id: string) => ({ id, prompt: `prompt of ${id}`, status: "complete", createdAt: 1, updatedAt: 1 });
const workspace = { activeRunIds: ["old", "older"], currentRunId: "old", viewType: "grid" };

/** The core over stored runs "old" and "older"; `whileReading` runs as the workspace is read, and a
 * send answers run "new" once `sendAnswered` settles. */
let startup: { runs: string | null; keys: "secure" | "session" } = { runs: null, keys: "secure" };
afterEach(() => (startup = { runs: null, keys: "secure" }));
const SESSION_ONLY = "No system keyring answered, so API keys are kept for this session only and must be entered again after a restart.";

function installCore(screen: Screen, whileReading: (screen: Screen) => void, sendAnswered: Promise<void> = Promise.resolve()) {
  shell = installFakeShell(async ({ message }) => {
    const params = (message.params ?? {}) as { key?: string; runId?: string };
    let value: unknown = null;
    if (message.method === "runs.list") value = [run("old"), run("older")];
    if (message.method === "storage.writeStatus") value = { writable: true };
    if (message.method === "runs.startupNotice") value = { text: startup.runs };
    if (message.method === "keys.status")
      value = { storage: startup.keys, plainCopyKept: false, message: startup.keys === "session" ? SESSION_ONLY : "" };
    if (message.method === "runs.state") value = { inFlight: false };
    if (message.method === "runs.get") value = { run: run(params.runId ?? ""), artifacts: [] };
    if (message.method === "runs.send") {
      await sendAnswered;
      value = { runId: "new" };
    }
    if (message.method === "kv.get" && params.key === WORKSPACE_KEY) {
      whileReading(screen);
      value = JSON.stringify(workspace);
    }
    return JSON.stringify({ ok: true, value });
  });
}

/** The start-up load; `whileReading` runs as the workspace is read. */
async function load(whileReading: (screen: Screen) => void = () => {}): Promise<Screen> {
  const screen = createScreen();
  installCore(screen, whileReading);
  await loadData(screen, true);
  return screen;
}

test("the stored workspace opens its tabs and shows its current run", async () => {
  const screen = await load();
  expect(screen.openTabs.value).toEqual(["old", "older"]);
  expect(screen.currentRunId.value).toBe("old");
  expect(screen.viewType.value).toBe("grid");
});

test("a run sent while the workspace was read stays shown, with the restored tabs after it", async () => {
  const screen = await load((s) => {
    s.currentRunId.value = "new";
    s.openTabs.value = ["new"];
    s.viewType.value = "dag";
  });
  expect(screen.openTabs.value).toEqual(["new", "old", "older"]);
  expect(screen.currentRunId.value).toBe("new");
  expect(screen.viewType.value).toBe("dag");
});

test("a prompt sent before the workspace was read opens its run, though the restore showed another meanwhile", async () => {
  let answerSend = () => {};
  const sendAnswered = new Promise<void>((resolve) => (answerSend = resolve));
  const screen = createScreen();
  installCore(screen, () => {}, sendAnswered);
  screen.composerText.value = "a prompt";
  const sending = sendPrompt(screen);
  await loadData(screen, true);
  expect(screen.currentRunId.value).toBe("old");
  answerSend();
  await sending;
  expect(screen.currentRunId.value).toBe("new");
  expect(screen.openTabs.value).toEqual(["new", "old", "older"]);
  expect(screen.notice.value).toBeNull();
});

test("at start-up, keys that could be kept for one session only are named in the notice, after any interrupted run", async () => {
  const cases: { runs: string | null; keys: "secure" | "session"; notice: string | null }[] = [
    { runs: null, keys: "secure", notice: null },
    { runs: null, keys: "session", notice: SESSION_ONLY },
    { runs: "A run was interrupted.", keys: "session", notice: `A run was interrupted. ${SESSION_ONLY}` },
    { runs: "A run was interrupted.", keys: "secure", notice: "A run was interrupted." },
  ];
  for (const entry of cases) {
    startup = { runs: entry.runs, keys: entry.keys };
    shell?.uninstall();
    const screen = await load();
    await vi.waitFor(() => expect(screen.notice.value).toBe(entry.notice));
  }
});
