// The composer's spend estimate: for a prompt that asks for two or more
// variants, the core's estimate for the worker model at min(count, variantMax).

import { core } from "../foundation/native";
import { parseRequestedCount } from "../planning/requestedCount";

interface Estimate {
  minText: string;
  maxText: string;
}

/** "≈ " + minimum + "–" + maximum + " · " + n + "x", or null when the chip is not shown. */
export async function spendEstimateText(prompt: string): Promise<string | null> {
  const parsed = parseRequestedCount(prompt);
  if (prompt.trim() === "" || parsed === null || parsed < 2) return null;
  const settings = await core<{ variantMax?: number }>("settings.zorne.get");
  const count = Math.min(parsed, settings?.variantMax ?? parsed);
  const estimate = await core<Estimate | null>("cost.estimateRun", { variantCount: count, promptText: prompt });
  return estimate ? "≈ " + estimate.minText + "–" + estimate.maxText + " · " + count + "x" : null;
}
