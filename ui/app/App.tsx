import { useEffect, useMemo } from "preact/hooks";
import { startPageServices } from "../code/pageServices";
import { core } from "../foundation/native";
import { EMBED_SERVICE, embeddingPageService } from "../embedding/embeddingService";
import { LOCAL_ENGINE_SERVICE } from "../localModels/localEnginePageService";
import { startLocalModels } from "../localModels/localModelsRuntime";
import { getConfiguredLocalChatModel, scheduleEagerWarmUp } from "../localModels/eagerWarmUp";
import { areLocalModelsEligible } from "../localModels/localModelStorage";
import { MarkovianInspectorModal } from "../chunked/MarkovianInspectorModal";
import { ContextOrchestrator } from "../library/ContextOrchestrator";
import { InsightsDashboard } from "../library/InsightsDashboard";
import { SettingsDialog } from "../settings/SettingsDialog";
import { UpdateBanner } from "../updates/UpdateBanner";
import { bootCheck } from "../updates/updatesClient";
import { Onboarding } from "../guidance/Onboarding";
import { ArtifactViewerHost } from "../artifacts/ArtifactViewerHost";
import { CompareHost } from "../artifacts/CompareControls";
import { TaskInspectorHost } from "../runview/TaskInspectorHost";
import { RunTelemetryModal } from "../runview/RunTelemetryModal";
import { MissionDialog } from "../missions/MissionDialog";
import { ScheduleEditor } from "../schedules/ScheduleEditor";
import { ScheduleList } from "../schedules/ScheduleList";
import { Composer } from "./Composer";
import { insertIntoComposer } from "./composerCaret";
import { storeWorkspace } from "./composerSettings";
import { Header } from "./Header";
import { loadData } from "./loadData";
import { ResumeRunDialog } from "./ResumeRunDialog";
import { RunPanel } from "./RunPanel";
import { RunTabs } from "./RunTabs";
import { runEventHandlers } from "./runEvents";
import { subscribeRunEvents } from "./runsClient";
import { followSpend, refreshSpend } from "./runSpend";
import { closeRunReport, reportedRun } from "./runReport";
import { selectRunTab } from "./selectRunTab";
import { saveViewState, VIEW_STATE_SAVE_MS } from "./runViewState";
import { sendPrompt } from "./sendPrompt";
import { followStorageWrites } from "./storageWrites";
import { attachFiles } from "./composerAttachments";
import { openStoredArtifact } from "../artifacts/artifactActions";
import { createScreen, messageOf, openSettings, showNotice, type Screen } from "./screen";
import { documentTheme, setTheme } from "./setTheme";

/** The main screen: header, run tabs, run panel and composer. */
export default function App() {
  const screen = useMemo(() => createScreen(documentTheme()), []);
  return <MainScreen screen={screen} />;
}

/** The main screen over the given signals. */
export function MainScreen({ screen }: { screen: Screen }) {

  useEffect(() => {
    setTheme(screen, screen.theme.value);
    const unsubscribe = subscribeRunEvents(runEventHandlers(screen));
    const unfollowSpend = followSpend(screen);
    const unfollowWrites = followStorageWrites(screen);
    void loadData(screen, true);
    const localModels = startLocalModels((method, params) => core(method, params));
    let stopLocalReports = () => {};
    const stopPageServices = startPageServices(
      { [EMBED_SERVICE]: embeddingPageService(), [LOCAL_ENGINE_SERVICE]: localModels.pageService },
      () => (stopLocalReports = localModels.startStateReports()),
    );
    void scheduleEagerWarmUp({
      arbiter: localModels.arbiter,
      service: localModels.service,
      eligible: areLocalModelsEligible,
      configuredModel: () => getConfiguredLocalChatModel(() => core("routing.get")),
      isCached: (modelId) => localModels.cache.isModelCached(modelId),
    });
    bootCheck().catch((error) => console.error("[updateChecker] the start-up check failed", error));
    const swallow = (event: DragEvent) => event.preventDefault();
    window.addEventListener("dragover", swallow);
    window.addEventListener("drop", swallow);
    return () => {
      unsubscribe();
      unfollowSpend();
      unfollowWrites();
      stopPageServices();
      stopLocalReports();
      window.removeEventListener("dragover", swallow);
      window.removeEventListener("drop", swallow);
    };
  }, [screen]);

  const current = screen.currentRunId.value;
  const progressOfCurrent = current === null ? undefined : screen.progress.value[current];
  useEffect(() => void refreshSpend(screen), [current, screen.activeRunId.value, progressOfCurrent?.done, progressOfCurrent?.status]);

  const tabs = screen.openTabs.value;
  const view = screen.viewType.value;
  useEffect(() => {
    // Nothing is written over the stored workspace before start-up has read it back.
    const timer = setTimeout(() => {
      if (screen.loaded.workspace) storeWorkspace({ activeRunIds: tabs, currentRunId: current, viewType: view });
    }, 300);
    return () => clearTimeout(timer);
  }, [tabs, current, view]);

  const viewState = [current, screen.currentRun.value?.status, screen.selectedArtifactId.value, screen.compareSelection.value, screen.pinFilter.value];
  useEffect(() => {
    const timer = setTimeout(() => saveViewState(screen), VIEW_STATE_SAVE_MS);
    return () => clearTimeout(timer);
  }, viewState);

  const reportRun = reportedRun(screen);
  return (
    <>
      <div class="relative flex h-screen flex-col bg-paper text-ink">
        <Header screen={screen} />
        <RunTabs screen={screen} />
        <RunPanel screen={screen} />
        <Composer screen={screen} />
        <ResumeRunDialog screen={screen} />
        <MissionDialog prompt={screen.composerText.value} onStart={(mission) => void sendPrompt(screen, mission)} />
        <ScheduleList onOpenRun={(runId) => void selectRunTab(screen, runId)} />
        <ScheduleEditor />
        <SettingsDialog
          open={screen.settingsOpen.value}
          initialTab={screen.settingsTab.value}
          onClose={() => {
            screen.settingsOpen.value = false;
            screen.settingsTab.value = null;
          }}
          onOpenEngineInspector={() => {
            screen.settingsOpen.value = false;
            screen.settingsTab.value = null;
            screen.markovianInspectorOpen.value = true;
          }}
        />
        <MarkovianInspectorModal open={screen.markovianInspectorOpen.value} onClose={() => (screen.markovianInspectorOpen.value = false)} />
        {screen.selectedArtifactId.value !== null && <ArtifactViewerHost screen={screen} />}
        <CompareHost screen={screen} />
        {screen.inspectorTaskId.value !== null && <TaskInspectorHost screen={screen} />}
        {reportRun && <RunTelemetryModal run={reportRun} onClose={() => closeRunReport(screen)} />}
        {screen.contextOpen.value && (
          <ContextOrchestrator
            onClose={() => (screen.contextOpen.value = false)}
            onInsert={(text) => insertIntoComposer(screen, text)}
            onNotice={(text) => showNotice(screen, text)}
            pending={screen.attachments.value}
            onImport={(files) => attachFiles(screen, files, { mine: false }).catch((error) => showNotice(screen, messageOf(error, "the file could not be read")))}
            onOpenArtifact={(artifact) => openStoredArtifact(screen, artifact)}
          />
        )}
        {screen.insightsOpen.value && <InsightsDashboard onClose={() => (screen.insightsOpen.value = false)} />}
        <UpdateBanner
          onDetails={() => openSettings(screen, "updates")}
        />
        <Onboarding screen={screen} />
      </div>
    </>
  );
}
