import { expect, test } from "vitest";
import { NO_COMPOSER_INTENT, showsIntentLabel, updateComposerIntent } from "./composerIntent";
import { detectIntentMode } from "./intentModes";

test("the field follows the text as it is typed", () => {
  const steps: [string, string | null, string, boolean][] = [
    ["variants", "ZORNE", "#EC4899", true],
    ["variants of a game", "ZORNE", "#EC4899", false],
    ["write code", "CODE", "#3B82F6", true],
    ["hello", null, "#94A3B8", false],
  ];
  let state = NO_COMPOSER_INTENT;
  for (const [text, intent, color, pulse] of steps) {
    const next = updateComposerIntent(state, detectIntentMode(text));
    expect([next.state.intent, next.state.color, next.pulse]).toEqual([intent, color, pulse]);
    expect(next.state.confidence).toBe(detectIntentMode(text).confidence);
    expect(showsIntentLabel(next.state)).toBe(intent !== null);
    state = next.state;
  }
});
