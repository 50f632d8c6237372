// The composer's learned chip: the ledger's bias for the composer's text and
// mode, asked only while the text is not empty, nothing runs and the
// `insightBiasEnabled` setting is on.

import type { WorkflowMode } from "../app/types";
import { core } from "../foundation/native";
import { insightBias } from "./libraryClient";
import type { InsightBias } from "./types";

export async function learnedBias(text: string, mode: WorkflowMode, busy: boolean): Promise<InsightBias | null> {
  if (busy || text.trim() === "") return null;
  const settings = await core<{ insightBiasEnabled?: boolean }>("settings.zorne.get");
  if (settings.insightBiasEnabled === false) return null;
  return insightBias(text, mode);
}
