// The main screen's signals. They hold what the core last sent (run list,
// current run, its artifacts, live view, progress) and the screen's own view
// state; nothing here is a record of the page's own.

import { computed, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import type { Theme } from "../foundation/types";
import type { SettingsTabId } from "../settings/SettingsDialog";
import type { ComposerCaret, ResumeTarget, RunSpend } from "./screenRecords";
import type { ArtifactRecord, Banner, ComposerAttachment, LiveRunView, RunControlState, RunPlanning, RunProgress, RunRecord, RunSummary, ViewType, WorkflowMode } from "./types";

/** The buttons that open the Prompt Feed, each with the feed beside it. */
export type PromptFeedPlace = "header" | "composer";

/** The most tabs kept open. */
export const MAX_TABS = 8;
export const IDLE_CONTROL: RunControlState = { paused: false, directives: [] };
/** How long a notice stays. */
export const NOTICE_MS = 8000;

export interface Screen {
  /** Every stored run's summary, newest first. */
  runs: Signal<RunSummary[]>;
  currentRunId: Signal<string | null>;
  /** The whole record of the run last opened, as the core last sent it. */
  openedRun: Signal<RunRecord | null>;
  /** The opened record while it is the current run's. */
  currentRun: ReadonlySignal<RunRecord | null>;
  artifacts: Signal<ArtifactRecord[]>;
  liveView: Signal<LiveRunView | null>;
  progress: Signal<Record<string, RunProgress>>;
  inFlight: Signal<boolean>;
  activeRunId: Signal<string | null>;
  /** The run in flight while its plan is still being made (no record yet; pause and steering wait). */
  planning: Signal<RunPlanning | null>;
  /** The run control's answer for the run in flight: paused, and the active directives. */
  control: Signal<RunControlState>;
  /** The current run's spend as the core's ledger has it. */
  spend: Signal<RunSpend | null>;
  /** Providers slowed down after rate limits. */
  pacedProviders: Signal<string[]>;
  openTabs: Signal<string[]>;
  viewType: Signal<ViewType>;
  notice: Signal<string | null>;
  banner: Signal<Banner | null>;
  theme: Signal<Theme>;
  composerText: Signal<string>;
  /** An Enhance of the composer's text is running. */
  enhancing: Signal<boolean>;
  /** The files attached in the composer, sent with the next run. */
  attachments: Signal<ComposerAttachment[]>;
  workflowMode: Signal<WorkflowMode>;
  compareBaseline: Signal<boolean>;
  promptHistory: Signal<string[]>;
  /** The history entry in the composer, −1 when not browsing. */
  historyCursor: Signal<number>;
  /** The composer text remembered when browsing the history began. */
  historyDraft: string;
  /** Where the Prompt Feed is open: under the header's button or over the composer's. */
  promptFeed: Signal<PromptFeedPlace | null>;
  /** The composer's caret when the focus last left it, with the text it was in. */
  composerCaret: ComposerCaret | null;
  savedRunsOpen: Signal<boolean>;
  settingsOpen: Signal<boolean>;
  /** The tab the settings dialog opens on; null keeps the tab last shown. */
  settingsTab: Signal<SettingsTabId | null>;
  /** The run the resume dialog is open for. */
  resumeTarget: Signal<ResumeTarget | null>;
  /** The artifact open in the viewer. */
  selectedArtifactId: Signal<string | null>;
  /** A live blackboard artifact the viewer shows without a stored record. */
  unstoredArtifact: Signal<ArtifactRecord | null>;
  /** The task whose inspector is open. */
  inspectorTaskId: Signal<string | null>;
  /** The run whose report is open. */
  reportRunId: Signal<string | null>;
  /** The whole record of the reported run when it is not the current one. */
  reportRecord: Signal<RunRecord | null>;
  /** Only pinned artifacts in the grid. */
  pinFilter: Signal<boolean>;
  /** Tiles are chosen for comparison instead of opened. */
  compareMode: Signal<boolean>;
  /** The ids chosen for comparison, in order, at most four. */
  compareSelection: Signal<string[]>;
  /** The comparison of the selection is open. */
  compareOpen: Signal<boolean>;
  /** The chunked engine's chain inspector is open. */
  markovianInspectorOpen: Signal<boolean>;
  /** The context dialog (skills) is open. */
  contextOpen: Signal<boolean>;
  /** The insights dashboard is open. */
  insightsOpen: Signal<boolean>;
  /** Timer of the current notice. */
  noticeTimer: ReturnType<typeof setTimeout> | null;
  /** The run whose stored view state the screen shows; only its state is saved back. */
  viewStateRunId: string | null;
  /** What start-up has read back from storage; nothing is written over a stored value before it was read. */
  loaded: { workspace: boolean; draft: boolean };
}

export function createScreen(initialTheme: Theme = "light"): Screen {
  const currentRunId = signal<string | null>(null);
  const openedRun = signal<RunRecord | null>(null);
  return {
    runs: signal([]),
    currentRunId,
    openedRun,
    currentRun: computed(() => (openedRun.value !== null && openedRun.value.id === currentRunId.value ? openedRun.value : null)),
    artifacts: signal([]),
    liveView: signal(null),
    progress: signal({}),
    inFlight: signal(false),
    activeRunId: signal(null),
    planning: signal(null),
    control: signal(IDLE_CONTROL),
    spend: signal(null),
    pacedProviders: signal([]),
    openTabs: signal([]),
    viewType: signal("grid"),
    notice: signal(null),
    banner: signal(null),
    theme: signal(initialTheme),
    composerText: signal(""),
    enhancing: signal(false),
    attachments: signal([]),
    workflowMode: signal("create"),
    compareBaseline: signal(false),
    promptHistory: signal([]),
    historyCursor: signal(-1),
    historyDraft: "",
    promptFeed: signal(null),
    composerCaret: null,
    savedRunsOpen: signal(false),
    settingsOpen: signal(false),
    settingsTab: signal(null),
    resumeTarget: signal(null),
    selectedArtifactId: signal(null),
    unstoredArtifact: signal(null),
    inspectorTaskId: signal(null),
    reportRunId: signal(null),
    reportRecord: signal(null),
    pinFilter: signal(false),
    compareMode: signal(false),
    compareSelection: signal([]),
    compareOpen: signal(false),
    markovianInspectorOpen: signal(false),
    contextOpen: signal(false),
    insightsOpen: signal(false),
    noticeTimer: null,
    viewStateRunId: null,
    loaded: { workspace: false, draft: false },
  };
}

/** Shows one notice line for 8,000 ms from now; a newer notice replaces it and its timer. */
export function showNotice(screen: Screen, text: string): void {
  if (screen.noticeTimer !== null) clearTimeout(screen.noticeTimer);
  screen.notice.value = text;
  screen.noticeTimer = setTimeout(() => {
    screen.noticeTimer = null;
    screen.notice.value = null;
  }, NOTICE_MS);
}

export function dismissNotice(screen: Screen): void {
  if (screen.noticeTimer !== null) clearTimeout(screen.noticeTimer);
  screen.noticeTimer = null;
  screen.notice.value = null;
}

/** Opens the settings dialog on that tab. */
export function openSettings(screen: Screen, tab: SettingsTabId): void {
  screen.settingsTab.value = tab;
  screen.settingsOpen.value = true;
}

/** The tabs with `runId` first, an equal entry removed, at most eight kept. */
export function withTabFirst(tabs: readonly string[], runId: string): string[] {
  return [runId, ...tabs.filter((id) => id !== runId)].slice(0, MAX_TABS);
}

/** A failure's message, else the fallback. */
export function messageOf(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message || fallback;
}

/** The summary the run list keeps of a whole record. */
export function summaryOf(run: RunRecord): RunSummary {
  const summary: RunSummary = {
    id: run.id,
    name: run.name,
    prompt: run.prompt,
    status: run.status,
    createdAt: run.createdAt,
    updatedAt: run.updatedAt,
    spentUsd: run.cost?.costUsd ?? 0,
    // A record written before its first task entry may carry none.
    failedTasks: run.tasks?.filter((task) => task.status === "failed").length ?? 0,
  };
  if (run.scheduled_from_id !== undefined) summary.scheduled_from_id = run.scheduled_from_id;
  return summary;
}

/** The run list with `run`'s summary in place of its older one, else added, newest `createdAt` first; the
 *  record becomes the opened one when it is the current run's. */
export function upsertRun(screen: Screen, run: RunRecord): void {
  const others = screen.runs.value.filter((entry) => entry.id !== run.id);
  screen.runs.value = [...others, summaryOf(run)].sort((a, b) => b.createdAt - a.createdAt);
  if (run.id === screen.currentRunId.value) screen.openedRun.value = run;
}

/** A run's status as the core told it, in the list and in the opened record. */
export function setRunStatus(screen: Screen, runId: string, status: RunRecord["status"]): void {
  screen.runs.value = screen.runs.value.map((run) => (run.id === runId ? { ...run, status } : run));
  const opened = screen.openedRun.value;
  if (opened?.id === runId) screen.openedRun.value = { ...opened, status };
}

/** Whether the run is still executing in the core. */
export function isRunInFlight(screen: Screen, runId: string): boolean {
  return screen.activeRunId.value === runId || screen.progress.value[runId]?.status === "executing";
}

/** Ends choosing artifacts to compare: the choice belongs to the run whose tiles were shown. */
export function leaveCompareMode(screen: Screen): void {
  screen.compareOpen.value = false;
  screen.compareMode.value = false;
  screen.compareSelection.value = [];
}

/** Empties the run panel: no current run, no artifacts, no live view, no comparison. */
export function clearCurrentRun(screen: Screen): void {
  leaveCompareMode(screen);
  screen.currentRunId.value = null;
  screen.openedRun.value = null;
  screen.artifacts.value = [];
  screen.selectedArtifactId.value = null;
  screen.inspectorTaskId.value = null;
  screen.liveView.value = null;
}
