import { afterEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { loadComposerSettings, WORKFLOW_MODE_KEY } from "./composerSettings";
import { createScreen, type Screen } from "./screen";

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

/** Loads the composer's settings over a stored "writer" and no stored "vs 1-shot"; `whileReading` runs as the mode is read. */
async function loadOverStored(whileReading: (screen: Screen) => void): Promise<Screen> {
  const screen = createScreen();
  shell = installFakeShell(({ message }) => {
    const key = (message.params as { key?: string } | undefined)?.key;
    let value: string | null = null;
    if (message.method === "kv.get" && key === WORKFLOW_MODE_KEY) {
      whileReading(screen);
      value = "writer";
    }
    return JSON.stringify({ ok: true, value });
  });
  await loadComposerSettings(screen);
  return screen;
}

test("the stored mode and comparison apply, unless the person chose others while they were read", async () => {
  const cases = [
    { what: "nothing chosen", choose: () => {}, mode: "writer", baseline: false },
    {
      what: "research chosen",
      choose: (screen: Screen) => (screen.workflowMode.value = "research"),
      mode: "research",
      baseline: false,
    },
    {
      what: "comparison chosen",
      choose: (screen: Screen) => (screen.compareBaseline.value = true),
      mode: "writer",
      baseline: true,
    },
  ];
  for (const entry of cases) {
    shell?.uninstall();
    const screen = await loadOverStored(entry.choose);
    expect({ what: entry.what, mode: screen.workflowMode.value, baseline: screen.compareBaseline.value }).toEqual({
      what: entry.what,
      mode: entry.mode,
      baseline: entry.baseline,
    });
  }
});
