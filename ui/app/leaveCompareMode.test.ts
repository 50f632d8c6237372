import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { clearCurrentRun, createScreen, type Screen } from "./screen";
import { selectRunTab } from "./selectRunTab";

let shell: FakeShell;
let screen: Screen;

beforeEach(() => {
  shell = installFakeShell(({ message }) => JSON.stringify({ ok: true, value: message.method === "runs.get" ? { run: null, artifacts: [] } : null }));
  screen = createScreen();
  screen.currentRunId.value = "r1";
  screen.compareMode.value = true;
  screen.compareSelection.value = ["a1", "a2"];
  screen.compareOpen.value = true;
});

afterEach(() => shell.uninstall());

const comparing = () => ({ mode: screen.compareMode.value, selection: screen.compareSelection.value, open: screen.compareOpen.value });
const idle = { mode: false, selection: [], open: false };

test("closing the current run ends the comparison of its artifacts", () => {
  clearCurrentRun(screen);
  expect(comparing()).toEqual(idle);
});

test("opening another run ends the comparison; reopening the same run keeps it", async () => {
  await selectRunTab(screen, "r1", { id: "r1" } as never);
  expect(comparing()).toEqual({ mode: true, selection: ["a1", "a2"], open: true });
  await selectRunTab(screen, "r2");
  expect(comparing()).toEqual(idle);
});
