import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { kvGet, kvSet } from "../app/runsClient";
import type { Screen } from "../app/screen";
import { scheduleEditor, scheduleListOpen } from "../schedules/scheduleViews";
import { loadGuidance } from "./guidanceStore";
import { GuidanceTips } from "./GuidanceTips";
import { ONBOARDING_KEY } from "./guidanceTexts";
import { WelcomeTour } from "./WelcomeTour";

type TourState = "unknown" | "due" | "done";

/** The tips the main screen reports as reached, in priority order; "first_launch" always last. */
export function activeGuidanceScreens(screen: Screen): string[] {
  const active: string[] = [];
  if (scheduleEditor.value !== null) active.push("schedule_first_open");
  if (scheduleListOpen.value) active.push("scheduled_runs_view");
  if (screen.markovianInspectorOpen.value) active.push("markovian_engine_first_open");
  if (screen.settingsOpen.value) active.push("cloud_models_first_open");
  if (screen.viewType.value === "dag" && screen.currentRunId.value !== null) active.push("dag_view_first_open");
  active.push("first_launch");
  return active;
}

/** The welcome tour on a profile's first start, then the contextual tips. */
export function Onboarding({ screen }: { screen: Screen }) {
  const tour = useSignal<TourState>("unknown");
  const guidanceRead = useSignal(false);
  useEffect(() => {
    kvGet(ONBOARDING_KEY)
      .then((stored) => (tour.value = stored === null ? "due" : "done"))
      .catch((error) => {
        // Unreadable storage: the tour is not shown.
        console.warn("[guidance] the onboarding mark could not be read", error);
        tour.value = "done";
      });
    void loadGuidance().then(() => (guidanceRead.value = true));
  }, []);

  const finish = () => {
    tour.value = "done";
    kvSet(ONBOARDING_KEY, "true").catch((error) => console.warn("[guidance] the onboarding mark could not be stored", error));
  };
  if (tour.value === "due") return <WelcomeTour onComplete={finish} onSkip={finish} />;
  if (tour.value === "unknown" || !guidanceRead.value) return null;
  return <GuidanceTips activeScreens={activeGuidanceScreens(screen)} />;
}
