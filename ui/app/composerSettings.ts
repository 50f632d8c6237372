// The composer's stored settings: workflow mode, "vs 1-shot", the draft and
// the prompt history, read at start and written as they change.

import { kvGet, kvSet } from "./runsClient";
import type { Screen } from "./screen";
import type { ViewType, WorkflowMode, WorkspaceState } from "./types";

export const DRAFT_KEY = "kestrivel_prompt_draft_v1";
export const WORKFLOW_MODE_KEY = "kestrivel_workflow_mode_v1";
export const COMPARE_BASELINE_KEY = "kestrivel_compare_baseline_v1";
export const WORKSPACE_KEY = "kestrivel_workspace_v1";
export const PROMPT_HISTORY_KEY = "zornes-prompt-history";

export const WORKFLOW_MODES: readonly WorkflowMode[] = ["create", "research", "writer"];

function asWorkflowMode(value: unknown): WorkflowMode | null {
  return WORKFLOW_MODES.includes(value as WorkflowMode) ? (value as WorkflowMode) : null;
}

function parse(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function read(key: string): Promise<string | null> {
  try {
    return await kvGet(key);
  } catch (error) {
    console.error(`[App] reading ${key} failed`, error);
    return null;
  }
}

function write(key: string, value: string): void {
  kvSet(key, value).catch((error) => console.error(`[App] writing ${key} failed`, error));
}

/** Reads workflow mode, "vs 1-shot" and the draft; the draft only when saved under the stored mode. A mode or
 * "vs 1-shot" the person chose while they were read stays as chosen. */
export async function loadComposerSettings(screen: Screen): Promise<void> {
  const modeBefore = screen.workflowMode.value;
  const baselineBefore = screen.compareBaseline.value;
  const [mode, baseline, draft] = await Promise.all([read(WORKFLOW_MODE_KEY), read(COMPARE_BASELINE_KEY), read(DRAFT_KEY)]);
  if (screen.workflowMode.value === modeBefore) screen.workflowMode.value = asWorkflowMode(mode) ?? "create";
  if (screen.compareBaseline.value === baselineBefore) screen.compareBaseline.value = baseline === "true";
  const saved = parse(draft) as { draft?: unknown; workflowMode?: unknown } | null;
  if (saved && typeof saved.draft === "string" && (asWorkflowMode(saved.workflowMode) ?? "create") === screen.workflowMode.value) {
    if (screen.composerText.value === "") screen.composerText.value = saved.draft;
  }
}

/** The stored prompt history, newest first; entries that are not texts are dropped. */
export async function loadPromptHistory(screen: Screen): Promise<void> {
  const list = parse(await read(PROMPT_HISTORY_KEY));
  screen.promptHistory.value = Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : [];
}

export function storeWorkflowMode(mode: WorkflowMode): void {
  write(WORKFLOW_MODE_KEY, mode);
}

export function storeCompareBaseline(on: boolean): void {
  write(COMPARE_BASELINE_KEY, on ? "true" : "false");
}

export function storeDraft(draft: string, workflowMode: WorkflowMode, now = Date.now()): void {
  write(DRAFT_KEY, JSON.stringify({ draft, workflowMode, savedAt: now }));
}

export function storeWorkspace(state: WorkspaceState): void {
  write(WORKSPACE_KEY, JSON.stringify(state));
}

export function storePromptHistory(history: readonly string[]): void {
  write(PROMPT_HISTORY_KEY, JSON.stringify(history));
}

/** The stored workspace, with only texts naming known runs, no duplicates, at most eight tabs. */
export async function loadWorkspace(knownRunIds: ReadonlySet<string>): Promise<WorkspaceState> {
  const raw = parse(await read(WORKSPACE_KEY)) as Partial<Record<keyof WorkspaceState, unknown>> | null;
  const tabs: string[] = [];
  if (raw && Array.isArray(raw.activeRunIds)) {
    for (const id of raw.activeRunIds)
      if (typeof id === "string" && knownRunIds.has(id) && !tabs.includes(id) && tabs.length < 8) tabs.push(id);
  }
  const current = raw && typeof raw.currentRunId === "string" && tabs.includes(raw.currentRunId) ? raw.currentRunId : null;
  const viewType: ViewType = raw?.viewType === "dag" ? "dag" : "grid";
  return { activeRunIds: tabs, currentRunId: current, viewType };
}
