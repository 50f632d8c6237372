// How the composer's live intent follows the text: a newly detected mode
// recolours and pulses the particle field, the same mode only updates the
// confidence, and no mode returns the field to the default colour.

import { INTENT_MODES, type IntentDetection } from "./intentModes";

export interface ComposerIntent {
  /** The current intent's id, or null. */
  intent: string | null;
  confidence: number;
  /** The particle field's colour. */
  color: string;
}

export const NO_COMPOSER_INTENT: ComposerIntent = { intent: null, confidence: 0, color: INTENT_MODES.defaultColor };

/** The next state and whether the particle field pulses for the change of mode. */
export function updateComposerIntent(
  current: ComposerIntent,
  detection: IntentDetection,
): { state: ComposerIntent; pulse: boolean } {
  const mode = detection.mode === null ? undefined : INTENT_MODES.modes.get(detection.mode);
  if (!mode) return { state: NO_COMPOSER_INTENT, pulse: false };
  if (mode.id === current.intent) return { state: { ...current, confidence: detection.confidence }, pulse: false };
  return { state: { intent: mode.id, confidence: detection.confidence, color: mode.color }, pulse: true };
}

/** Whether the intent label shows: a current intent with a confidence above 0. */
export function showsIntentLabel(state: ComposerIntent): boolean {
  return state.intent !== null && state.confidence > 0;
}
