// What the screen does with the core's run events.

import { landArtifacts } from "./landedArtifacts";
import { nextLiveView } from "./liveViewChanges";
import { refreshCurrentRun, refreshListedRun, refreshRunsState } from "./refreshRuns";
import type { RunEventHandlers } from "./runsClient";
import { openSettings, setRunStatus, showNotice, type Screen } from "./screen";
import type { LiveRunView } from "./types";

function logged(what: string) {
  return (error: unknown) => console.error(`[App] ${what} failed`, error);
}

export function runEventHandlers(screen: Screen): RunEventHandlers {
  // Every run's latest view, the base its next changes apply to; a run leaves it when it ends.
  const views = new Map<string, LiveRunView>();
  return {
    planning(runId, planning) {
      if (planning) {
        // The run's id exists from the start of planning: Cancel aims at it.
        screen.planning.value = planning;
        screen.inFlight.value = true;
        screen.activeRunId.value = runId;
      } else if (screen.planning.value?.runId === runId) {
        // Handed on or given up: the core says which, and whether anything is still in flight.
        screen.planning.value = null;
        void refreshRunsState(screen).catch(logged("runs.state"));
      }
    },
    live(runId, update) {
      const view = nextLiveView(views.get(runId), update);
      if (!view) return;
      views.set(runId, view);
      if (runId !== screen.currentRunId.value) return;
      screen.liveView.value = view;
    },
    stored(runId, artifacts) {
      landArtifacts(screen, runId, artifacts);
    },
    progress(runId, progress) {
      screen.progress.value = { ...screen.progress.value, [runId]: progress };
    },
    updated(runId, status) {
      if (status !== "executing" && status !== "planning") views.delete(runId);
      setRunStatus(screen, runId, status);
      void refreshListedRun(screen, runId).catch(logged("runs.list"));
      void refreshRunsState(screen).catch(logged("runs.state"));
      if (runId === screen.currentRunId.value) void refreshCurrentRun(screen);
    },
    notice({ kind, text }) {
      if (kind === "notice") showNotice(screen, text);
      else {
        screen.banner.value = { text, apiKeyRequired: kind === "api_key_required" };
        if (kind === "api_key_required") openSettings(screen, "keys");
      }
    },
  };
}
