import { deleteRun } from "./runsClient";
import { clearCurrentRun, messageOf, type Screen } from "./screen";
import type { RunLabelled } from "./types";

/** The question asked before a run is deleted. */
export function deleteRunQuestion(run: RunLabelled): string {
  return `Delete run "${(run.prompt || "").slice(0, 60) || run.name || run.id}" and its artifacts? This can't be undone.`;
}

/** Asks, and only on yes deletes the run with its artifacts. */
export async function deleteRunWithConfirm(
  screen: Screen,
  run: RunLabelled,
  ask: (question: string) => boolean = (question) => window.confirm(question),
): Promise<void> {
  if (!ask(deleteRunQuestion(run))) return;
  try {
    const { artifactsDeleted } = await deleteRun(run.id);
    console.info(`[App] deleted run ${run.id} with ${artifactsDeleted} artifact(s)`);
  } catch (error) {
    screen.banner.value = { text: "Delete failed: " + messageOf(error, "Storage error"), apiKeyRequired: false };
    return;
  }
  screen.runs.value = screen.runs.value.filter((entry) => entry.id !== run.id);
  screen.openTabs.value = screen.openTabs.value.filter((id) => id !== run.id);
  const { [run.id]: _gone, ...progress } = screen.progress.value;
  screen.progress.value = progress;
  if (screen.currentRunId.value === run.id) clearCurrentRun(screen);
}
