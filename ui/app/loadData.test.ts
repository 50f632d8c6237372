import { afterEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { WORKSPACE_KEY } from "./composerSettings";
import { loadData } from "./loadData";
import { createScreen, type Screen } from "./screen";

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

const run = (id: string) => ({ id, prompt: `prompt of ${id}`, status: "complete", createdAt: 1, updatedAt: 1 });
const workspace = { activeRunIds: ["old", "older"], currentRunId: "old", viewType: "grid" };

/** The start-up load over stored runs "old" and "older"; `whileReading` runs as the workspace is read. */
async function load(whileReading: (screen: Screen) => void = () => {}): Promise<Screen> {
  const screen = createScreen();
  shell = installFakeShell(({ message }) => {
    const params = (message.params ?? {}) as { key?: string; runId?: string };
    let value: unknown = null;
    if (message.method === "runs.list") value = [run("old"), run("older")];
    if (message.method === "storage.writeStatus") value = { writable: true };
    if (message.method === "runs.startupNotice") value = { text: null };
    if (message.method === "runs.state") value = { inFlight: false };
    if (message.method === "runs.get") value = { run: run(params.runId ?? ""), artifacts: [] };
    if (message.method === "kv.get" && params.key === WORKSPACE_KEY) {
      whileReading(screen);
      value = JSON.stringify(workspace);
    }
    return JSON.stringify({ ok: true, value });
  });
  await loadData(screen, true);
  return screen;
}

test("the stored workspace opens its tabs and shows its current run", async () => {
  const screen = await load();
  expect(screen.openTabs.value).toEqual(["old", "older"]);
  expect(screen.currentRunId.value).toBe("old");
});

test("a run sent while the workspace was read stays shown, with the restored tabs after it", async () => {
  const screen = await load((s) => {
    s.currentRunId.value = "new";
    s.openTabs.value = ["new"];
  });
  expect(screen.openTabs.value).toEqual(["new", "old", "older"]);
  expect(screen.currentRunId.value).toBe("new");
});
