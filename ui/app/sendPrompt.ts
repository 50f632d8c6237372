// The composer's send: refused while a run is in flight, else `runs.send`
// with the composer's options and attached files; the new run opens unless
// the user moved on (the start-up restore of the workspace is not a move),
// and the sent files leave the composer.

import { CoreCallError } from "../foundation/native";
import { loadPromptHistory } from "./composerSettings";
import { refreshRunList, refreshRunsState } from "./refreshRuns";
import { sendRun } from "./runsClient";
import { messageOf, showNotice, withTabFirst, type Screen } from "./screen";
import { showStartedRun } from "./showStartedRun";
import type { SendOptions } from "./types";

export const IN_FLIGHT_NOTICE = "A run is already in flight — wait for it to finish or press Cancel first.";

/** `mission`: the run is armed as a mission under that spend cap (the mission dialog's start). */
export async function sendPrompt(screen: Screen, mission?: SendOptions["mission"]): Promise<void> {
  if (screen.inFlight.value) {
    showNotice(screen, IN_FLIGHT_NOTICE);
    return;
  }
  const prompt = screen.composerText.value.trim();
  if (prompt === "") return;
  const onScreen = screen.currentRunId.value;
  // Until the stored workspace is read, its restore may switch runs: that is not the user moving on.
  const restoring = !screen.loaded.workspace;
  screen.inFlight.value = true;
  screen.banner.value = null;
  const attached = screen.attachments.value;
  const options: SendOptions = {
    workflowMode: screen.workflowMode.value,
    compareBaseline: screen.workflowMode.value !== "writer" && screen.compareBaseline.value,
  };
  if (mission) options.mission = mission;
  if (attached.length > 0) options.attachments = attached.map(({ name, mimeType, data }) => ({ name, mimeType, data }));
  let runId: string;
  try {
    ({ runId } = await sendRun(prompt, options));
  } catch (error) {
    screen.inFlight.value = false;
    // The core shows its refusals and start failures through its notice events.
    const shownByCore =
      error instanceof CoreCallError && (error.code === "rejected" || error.code === "start_failed" || error.code === "cancelled");
    if (!shownByCore)
      screen.banner.value = { text: "Couldn't start the run: " + messageOf(error, "unknown error"), apiKeyRequired: false };
    await refreshRunsState(screen).catch((e) => console.error("[App] runs.state failed", e));
    return;
  }
  screen.historyCursor.value = -1;
  if (screen.attachments.value === attached) screen.attachments.value = [];
  if (screen.composerText.value.trim() === prompt) screen.composerText.value = "";
  if (restoring || screen.currentRunId.value === onScreen) {
    showStartedRun(screen, runId);
  } else {
    screen.openTabs.value = withTabFirst(screen.openTabs.value, runId);
    showNotice(screen, "Run started in a background tab: " + prompt.slice(0, 60) + (prompt.length > 60 ? "…" : ""));
  }
  await Promise.all([
    refreshRunList(screen).catch((e) => console.error("[App] runs.list failed", e)),
    refreshRunsState(screen).catch((e) => console.error("[App] runs.state failed", e)),
    loadPromptHistory(screen),
  ]);
}
