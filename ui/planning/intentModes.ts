// The composer's twin of the core's intent table and detection: the same
// compiled-in table (src/core/planning/data/intent_modes.json) scored on every
// key stroke without a round trip to the core.

import table from "../../src/core/planning/data/intent_modes.json";

/** One entry of the intent table. */
export interface IntentMode {
  id: string;
  color: string;
  hud: string;
  triggers: string[];
}

/** The 107 modes in table order (the order breaks ties) and the colour shown without a mode. */
export const INTENT_MODES: { modes: ReadonlyMap<string, IntentMode>; defaultColor: string } = {
  modes: new Map(table.modes.map((mode) => [mode.id, mode])),
  defaultColor: table.defaultColor,
};

export interface IntentDetection {
  mode: string | null;
  /** 0.1 to 1 with a mode, 0 without. */
  confidence: number;
}

/** Weight of one trigger phrase: 1 + min(2, ⌊length / 6⌋). */
export function triggerWeight(phrase: string): number {
  return 1 + Math.min(2, Math.floor(phrase.length / 6));
}

const foldedTriggers: [string, string[]][] = table.modes.map((mode) => [
  mode.id,
  mode.triggers.map((trigger) => trigger.toLowerCase()),
]);

/** The non-zero scores of the text, in table order. */
export function scoreIntentModes(text: string): [string, number][] {
  const folded = text.toLowerCase();
  const scores: [string, number][] = [];
  for (const [id, triggers] of foldedTriggers) {
    let score = 0;
    for (const trigger of triggers) if (folded.includes(trigger)) score += triggerWeight(trigger);
    if (score > 0) scores.push([id, score]);
  }
  return scores;
}

/** The best-scoring mode of the text; the earlier mode wins ties. */
export function detectIntentMode(text: string): IntentDetection {
  if (text.trim() === "") return { mode: null, confidence: 0 };
  let best: [string, number] | null = null;
  let total = 0;
  for (const entry of scoreIntentModes(text)) {
    total += entry[1];
    if (best === null || entry[1] > best[1]) best = entry;
  }
  if (best === null) return { mode: null, confidence: 0 };
  return { mode: best[0], confidence: Math.min(1, Math.max(0.1, best[1] / total)) };
}

export type IntentTone = "high" | "medium" | "low";

/** What the composer shows for a current intent: its label, tooltip and tone. */
export function intentLabel(mode: IntentMode, confidence: number): { text: string; tooltip: string; tone: IntentTone } {
  const percent = Math.round(confidence * 100);
  const tone: IntentTone = confidence >= 0.7 ? "high" : confidence >= 0.45 ? "medium" : "low";
  return { text: `${mode.hud} ${percent}%`, tooltip: `Intent: ${mode.hud} · ${percent}% confidence`, tone };
}
