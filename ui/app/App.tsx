import { useEffect, useMemo } from "preact/hooks";
import { codePageServices, scheduleCodeWarmUp } from "../code/codeServices";
import { startPageServices } from "../code/pageServices";
import { EMBED_SERVICE, embeddingPageService } from "../embedding/embeddingService";
import { MarkovianInspectorModal } from "../chunked/MarkovianInspectorModal";
import { ApiKeysPanel } from "../settings/ApiKeysPanel";
import { ArtifactViewerHost } from "../artifacts/ArtifactViewerHost";
import { CompareHost } from "../artifacts/CompareControls";
import { TaskInspectorHost } from "../runview/TaskInspectorHost";
import { RunTelemetryModal } from "../runview/RunTelemetryModal";
import { Composer } from "./Composer";
import { storeWorkspace } from "./composerSettings";
import { Header } from "./Header";
import { loadData } from "./loadData";
import { ResumeRunDialog } from "./ResumeRunDialog";
import { RunPanel } from "./RunPanel";
import { RunTabs } from "./RunTabs";
import { runEventHandlers } from "./runEvents";
import { subscribeRunEvents } from "./runsClient";
import { followSpend, refreshSpend } from "./runSpend";
import { SavedRunsList } from "./SavedRunsList";
import { followStorageWrites } from "./storageWrites";
import { createScreen, type Screen } from "./screen";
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
    const stopPageServices = startPageServices({ ...codePageServices(), [EMBED_SERVICE]: embeddingPageService() });
    const cancelWarmUp = scheduleCodeWarmUp();
    const swallow = (event: DragEvent) => event.preventDefault();
    window.addEventListener("dragover", swallow);
    window.addEventListener("drop", swallow);
    return () => {
      unsubscribe();
      unfollowSpend();
      unfollowWrites();
      stopPageServices();
      cancelWarmUp();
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

  // The report follows the record as the screen updates it.
  const reportRun = screen.runs.value.find((run) => run.id === screen.reportRunId.value);
  return (
    <>
      <div class="relative flex h-screen flex-col bg-paper text-ink">
        <Header screen={screen} />
        <RunTabs screen={screen} />
        <RunPanel screen={screen} />
        <Composer screen={screen} />
        {screen.savedRunsOpen.value && <SavedRunsList screen={screen} />}
        <ResumeRunDialog screen={screen} />
        {screen.settingsOpen.value && (
          <ApiKeysPanel
            onClose={() => (screen.settingsOpen.value = false)}
            onOpenInspector={() => {
              screen.settingsOpen.value = false;
              screen.markovianInspectorOpen.value = true;
            }}
          />
        )}
        <MarkovianInspectorModal open={screen.markovianInspectorOpen.value} onClose={() => (screen.markovianInspectorOpen.value = false)} />
        {screen.selectedArtifactId.value !== null && <ArtifactViewerHost screen={screen} />}
        <CompareHost screen={screen} />
        {screen.inspectorTaskId.value !== null && <TaskInspectorHost screen={screen} />}
        {reportRun && <RunTelemetryModal run={reportRun} onClose={() => (screen.reportRunId.value = null)} />}
      </div>
    </>
  );
}
