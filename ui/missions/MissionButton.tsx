// The toolbar's mission button: opens the mission dialog, and pulses while a
// mission runs. It follows the core's mission records for the dialog.

import { useEffect } from "preact/hooks";
import { Button } from "../app/Button";
import { activeMission, onMissionUpdated } from "./missionsClient";
import { followMission, missionDialogOpen, shownMission } from "./missionState";

export function MissionButton() {
  useEffect(() => {
    activeMission()
      .then((mission) => mission && followMission(mission))
      .catch((error) => console.error("[MissionService] missions.active failed", error));
    return onMissionUpdated(followMission);
  }, []);
  const running = shownMission.value?.status === "running";
  const title = running ? "Mission running — view progress" : "Budgeted Overnight Mission";
  return (
    <Button tone="ghost" title={title} aria-label={title} onClick={() => (missionDialogOpen.value = true)}>
      $
      {running && <span class="inline-block h-1.5 w-1.5 animate-pulse rounded-full bg-amber-500" aria-hidden="true" />}
    </Button>
  );
}
