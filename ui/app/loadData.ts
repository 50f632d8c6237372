// Mount-time load: the runs, the in-flight state and, on the first call, the
// banner of a database that cannot be written, the notice about interrupted
// runs and about keys kept for one session only, the workspace (tabs, current
// run, view type) and the composer's settings.
// The screen's `loaded` marks let the draft and workspace savers write only once
// what they would overwrite was read. A run opened before the workspace was read
// keeps its place: the restored tabs join it.

import { loadComposerSettings, loadPromptHistory, loadWorkspace } from "./composerSettings";
import { refreshRunList, refreshRunsState } from "./refreshRuns";
import { readKeyStorage, sessionOnlyMessage } from "../settings/keysClient";
import { startupNotice } from "./runsClient";
import { MAX_TABS, showNotice, type Screen } from "./screen";
import { selectRunTab } from "./selectRunTab";
import { showStorageProblem } from "./storageWrites";

export const STORAGE_FAILURE_BANNER =
  "Could not open local storage — run history is unavailable. This can happen in private browsing or if the data was created by a newer version of the app.";

export async function loadData(screen: Screen, firstCall: boolean): Promise<void> {
  try {
    await refreshRunList(screen);
  } catch (error) {
    console.error("[App] loading the runs failed", error);
    screen.banner.value = { text: STORAGE_FAILURE_BANNER, apiKeyRequired: false };
    return;
  }
  await refreshRunsState(screen).catch((error) => console.error("[App] runs.state failed", error));
  if (!firstCall) return;
  await showStorageProblem(screen);
  // Keys the core can keep for this session only were lost with the last one. The answer waits for the
  // keyring (which may ask the user to unlock it), so the rest of the load does not wait for it.
  const keysNotice = readKeyStorage()
    .then(sessionOnlyMessage)
    .catch((error) => void console.error("[App] keys.status failed", error));
  await startupNotice()
    .then((text) => text && showNotice(screen, text))
    .catch((error) => console.error("[App] runs.startupNotice failed", error));
  void keysNotice.then((text) => {
    if (!text) return;
    const shown = screen.notice.value;
    showNotice(screen, shown ? `${shown} ${text}` : text);
  });
  await Promise.all([loadComposerSettings(screen), loadPromptHistory(screen)]);
  screen.loaded.draft = true;
  const runs = screen.runs.value;
  const workspace = await loadWorkspace(new Set(runs.map((run) => run.id)));
  // A run opened while the workspace was read (a prompt sent at once) stays open and shown, in its view.
  const opened = screen.currentRunId.value !== null;
  if (!opened) screen.viewType.value = workspace.viewType;
  screen.loaded.workspace = true;
  if (runs.length === 0) return;
  const open = workspace.currentRunId ?? workspace.activeRunIds[0] ?? runs[0]!.id;
  const tabs = workspace.activeRunIds.length > 0 ? workspace.activeRunIds : [open];
  const restored = tabs.includes(open) ? tabs : [open, ...tabs];
  const openTabs = screen.openTabs.value;
  screen.openTabs.value = [...openTabs, ...restored.filter((id) => !openTabs.includes(id))].slice(0, MAX_TABS);
  if (opened) return;
  await selectRunTab(screen, open);
}
