// The banner for a database that cannot be written (it opened read-only, or a
// write failed): asked for once at mount, and shown again whenever the core
// finds a write refused. The text names the file and the reason.

import { core, onEvent } from "../foundation/native";
import type { Screen } from "./screen";

interface WriteStatus {
  writable: boolean;
  problem: string | null;
}

function showProblem(screen: Screen, text: string): void {
  screen.banner.value = { text, apiKeyRequired: false };
}

/** Shows the banner when the core reports the database unwritable. */
export async function showStorageProblem(screen: Screen): Promise<void> {
  try {
    const status = await core<WriteStatus>("storage.writeStatus");
    if (status.problem) showProblem(screen, status.problem);
  } catch (error) {
    console.error("[App] storage.writeStatus failed", error);
  }
}

/** Shows the banner when a write is refused later; returns the unsubscribe function. */
export function followStorageWrites(screen: Screen): () => void {
  return onEvent<{ message: string }>("storage.unwritable", (data) => showProblem(screen, data.message));
}
