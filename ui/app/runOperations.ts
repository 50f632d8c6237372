// The operations on a saved run that the tabs, the saved-runs list and the
// run panel offer: the resume dialog (continue, or start fresh from the
// composer), evolving a finished run's champions, and the run's zip. The core
// decides and stores; the page asks the person and shows the outcome.

import { core, invoke } from "../foundation/native";
import { focusComposer } from "./composerCaret";
import { refreshCurrentRun } from "./refreshRuns";
import { messageOf, showNotice, type Screen } from "./screen";
import { showStartedRun } from "./showStartedRun";
import type { ResumeAudit, ResumeTarget } from "./screenRecords";
import { getRun } from "./runsClient";
import type { RunLabelled, RunRecord } from "./types";

function banner(screen: Screen, text: string): void {
  screen.banner.value = { text, apiKeyRequired: false };
}

/** "Resume "…"?" with the first 48 characters of the prompt, else the name, else the id. */
export function resumeDialogTitle(run: RunLabelled): string {
  return `Resume "${run.prompt.slice(0, 48) || run.name || run.id}"?`;
}

export function auditLine(audit: ResumeAudit): string {
  return `${audit.eligible} ready · ${audit.blocked} blocked · ${audit.alreadyDone} done`;
}

/** Whether "Continue this run" can be chosen, and the line under it. */
export function continueChoice(audit: ResumeAudit | null): { disabled: boolean; subText: string } {
  if (!audit) return { disabled: true, subText: "Couldn't analyze this run's remaining work." };
  if (audit.eligible === 0 && audit.blocked === 0)
    return { disabled: true, subText: "Nothing left to run — this run already finished." };
  return { disabled: false, subText: "Keeps finished work; only runs unfinished tasks." };
}

/** The run's whole record: the current run's as the screen keeps it, else read from the core. */
async function wholeRun(screen: Screen, runId: string): Promise<RunRecord | null> {
  const current = screen.currentRun.value;
  if (current?.id === runId) return current;
  return (await getRun(runId)).run;
}

/** Opens the resume dialog for the run, or says why it cannot. */
export async function openResume(screen: Screen, run: RunLabelled): Promise<void> {
  if (screen.inFlight.value) return banner(screen, "Wait for the current run to finish before resuming.");
  if (!run.prompt) return banner(screen, "This run has no saved prompt; cannot resume.");
  screen.promptFeed.value = null;
  screen.savedRunsOpen.value = false;
  let whole: RunRecord | null;
  try {
    whole = await wholeRun(screen, run.id);
  } catch (error) {
    return banner(screen, "Couldn't open this run from storage: " + messageOf(error, "unknown error"));
  }
  if (!whole) return banner(screen, "Couldn't open this run from storage: it is no longer stored.");
  let audit: ResumeAudit | null = null;
  try {
    audit = await core<ResumeAudit>("runs.resumeAudit", { runId: run.id });
  } catch (error) {
    console.warn("[App] resume audit failed:", messageOf(error, "unknown error"));
  }
  screen.resumeTarget.value = { run: whole, audit };
}

/** The run panel's Continue button. */
export function continueCurrentRun(screen: Screen): Promise<void> | void {
  if (screen.inFlight.value) return banner(screen, "A run is already in flight.");
  const run = screen.currentRun.value;
  if (!run) return banner(screen, "Open a saved run first.");
  return openResume(screen, run);
}

/** Puts the run's stored prompt into the composer, focused on the next frame. */
export function restartRun(screen: Screen, run: Pick<RunRecord, "prompt">, focus: () => void = () => focusComposer()): void {
  if (screen.inFlight.value) return banner(screen, "Wait for the current run to finish before restarting.");
  if (!run.prompt) return banner(screen, "This run has no saved prompt; cannot restart.");
  screen.promptFeed.value = null;
  screen.savedRunsOpen.value = false;
  screen.composerText.value = run.prompt;
  focus();
}

/** Continues the run in the core; it becomes the run on screen. */
export async function continueRun(screen: Screen, run: RunRecord): Promise<void> {
  if (screen.inFlight.value) return banner(screen, "Wait for the current run to finish before continuing.");
  if (!run.plan) return banner(screen, "This run has no saved plan; use Start a new run instead.");
  screen.banner.value = null;
  try {
    await core("runs.continue", { runId: run.id });
  } catch (error) {
    return banner(screen, messageOf(error, "Couldn't continue this run."));
  }
  const another = screen.currentRunId.value !== run.id;
  screen.inFlight.value = true;
  screen.activeRunId.value = run.id;
  showStartedRun(screen, run.id);
  // Its finished work is kept: a run continued from elsewhere brings its stored artifacts.
  if (another) await refreshCurrentRun(screen);
}

/** Evolves a finished run's champions into a new run. */
export async function evolveChampions(screen: Screen, run: Pick<RunRecord, "id">): Promise<void> {
  if (screen.inFlight.value) return banner(screen, "Wait for the current run to finish before evolving champions.");
  let answer: { runId: string | null; notice: string };
  try {
    answer = await core("runs.evolve", { runId: run.id });
  } catch (error) {
    return banner(screen, messageOf(error, "Evolve champions failed: unknown error"));
  }
  showNotice(screen, answer.notice);
  if (!answer.runId) return;
  screen.savedRunsOpen.value = false;
  screen.inFlight.value = true;
  screen.activeRunId.value = answer.runId;
  showStartedRun(screen, answer.runId);
}

/** Writes the run's zip where the save dialog says. */
export async function exportRunZip(screen: Screen, run: Pick<RunRecord, "id">): Promise<void> {
  try {
    const { fileName, artifacts } = await core<{ fileName: string; artifacts: number }>("runs.exportZipName", { runId: run.id });
    if (artifacts === 0) return showNotice(screen, "This run has no stored artifacts to export.");
    const path = await invoke<string | null>("dialog|save", {
      defaultPath: fileName,
      filters: [{ name: "Zip archive", extensions: ["zip"] }],
    });
    if (!path) return;
    const { notice } = await core<{ notice: string }>("runs.exportZip", { runId: run.id, path });
    showNotice(screen, notice);
  } catch (error) {
    banner(screen, messageOf(error, "Run export failed: unknown error"));
  }
}
