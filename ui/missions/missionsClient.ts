// Typed calls of the core's mission methods and its mission events.

import { core, onEvent } from "../foundation/native";
import type { MissionRecord } from "./types";

export async function activeMission(): Promise<MissionRecord | null> {
  return (await core<{ mission: MissionRecord | null }>("missions.active")).mission;
}

export function cancelMission(): Promise<unknown> {
  return core("missions.cancel");
}

/** Every saved mission record, as the core stores it after each change. */
export function onMissionUpdated(listener: (mission: MissionRecord) => void): () => void {
  return onEvent<MissionRecord>("missions.updated", listener);
}
