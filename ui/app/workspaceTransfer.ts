// The whole workspace as one file: the export written where the save dialog
// says, and the import control (a .json export, a .zip of files or a .md
// document) with the questions the person answers between the core's
// analysis and its one-transaction apply.

import { core, invoke } from "../foundation/native";
import { messageOf, showNotice, type Screen } from "./screen";
import { refreshRunList } from "./refreshRuns";
import { selectRunTab } from "./selectRunTab";

interface ImportAnalysis {
  questions: { importAgain?: string; asCopies?: string; importSchedules?: string; enableSchedules?: string };
}

interface ImportAnswers {
  importAgain: boolean;
  asCopies: boolean;
  importSchedules: boolean;
  enableSchedules: boolean;
}

export type Ask = (question: string) => boolean;
const confirmAsk: Ask = (question) => window.confirm(question);

function banner(screen: Screen, text: string): void {
  screen.banner.value = { text, apiKeyRequired: false };
}

/** Writes the export to the file the save dialog returned. */
export async function exportWorkspace(screen: Screen): Promise<void> {
  try {
    const { fileName } = await core<{ fileName: string }>("workspace.exportFileName");
    const path = await invoke<string | null>("dialog|save", {
      defaultPath: fileName,
      filters: [{ name: "Zornes export", extensions: ["json"] }],
    });
    if (!path) return;
    const { notice } = await core<{ notice: string }>("workspace.export", { path });
    showNotice(screen, notice);
  } catch (error) {
    banner(screen, messageOf(error, "Export failed: storage error"));
  }
}

/** The answers, asked in order; nothing when the person ends the import. */
export function askImportQuestions(analysis: ImportAnalysis, ask: Ask): ImportAnswers | null {
  const { questions } = analysis;
  const answers: ImportAnswers = { importAgain: false, asCopies: false, importSchedules: false, enableSchedules: false };
  if (questions.importAgain) {
    if (!ask(questions.importAgain)) return null;
    answers.importAgain = true;
  }
  if (questions.asCopies) {
    if (!ask(questions.asCopies)) return null;
    answers.asCopies = true;
  }
  if (questions.importSchedules) {
    answers.importSchedules = ask(questions.importSchedules);
    if (answers.importSchedules && questions.enableSchedules) answers.enableSchedules = ask(questions.enableSchedules);
  }
  return answers;
}

async function openImported(screen: Screen, runId: string | null): Promise<void> {
  await refreshRunList(screen);
  if (runId) await selectRunTab(screen, runId);
}

/** The import control: picks a file with the open dialog and imports it by its kind. */
export async function importFile(screen: Screen, ask: Ask = confirmAsk): Promise<void> {
  screen.banner.value = null;
  let path: string | null;
  try {
    path = await invoke<string | null>("dialog|open", {
      filters: [{ name: "Zornes export, zip or Markdown", extensions: ["json", "zip", "md"] }],
    });
  } catch (error) {
    return banner(screen, "Import failed: " + messageOf(error, "unknown error"));
  }
  if (!path) return;
  const name = path.split("/").pop() ?? path;
  try {
    if (name.toLowerCase().endsWith(".json")) {
      const analysis = await core<ImportAnalysis>("workspace.importAnalyze", { path });
      const answers = askImportQuestions(analysis, ask);
      if (!answers) return;
      const outcome = await core<{ notice: string; firstRunId: string | null; warnings: string[] }>("workspace.importApply", {
        path,
        answers,
      });
      if (outcome.warnings.length > 0) console.warn("[import] warnings:", outcome.warnings);
      await openImported(screen, outcome.firstRunId);
      showNotice(screen, outcome.notice);
      return;
    }
    const outcome = await core<{ notice: string; runId: string }>("workspace.importFile", { path, name });
    await openImported(screen, outcome.runId);
    showNotice(screen, outcome.notice);
  } catch (error) {
    banner(screen, messageOf(error, "Import failed: unknown error"));
  }
}
