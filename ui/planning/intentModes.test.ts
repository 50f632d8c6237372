import { expect, test } from "vitest";
import cases from "../../tests/cases/planning/intent_cases.json";
import { INTENT_MODES, detectIntentMode, intentLabel, scoreIntentModes } from "./intentModes";

interface IntentCase {
  name: string;
  text: string;
  mode: string | null;
  confidence: number;
  scores?: Record<string, number>;
  percent?: number;
  tone?: string;
}

test.each(cases as IntentCase[])("$name", (row) => {
  const detection = detectIntentMode(row.text);
  expect(detection.mode).toBe(row.mode);
  expect(detection.confidence).toBe(row.confidence);
  if (row.scores) expect(Object.fromEntries(scoreIntentModes(row.text))).toEqual(row.scores);
  if (row.mode !== null) {
    const mode = INTENT_MODES.modes.get(row.mode)!;
    const label = intentLabel(mode, detection.confidence);
    expect(label.text).toBe(`${mode.hud} ${row.percent}%`);
    expect(label.tooltip).toBe(`Intent: ${mode.hud} · ${row.percent}% confidence`);
    expect(label.tone).toBe(row.tone);
  }
});

test("the table keeps its order and default colour", () => {
  const ids = [...INTENT_MODES.modes.keys()];
  expect(ids.length).toBe(107);
  expect(ids.slice(0, 7)).toEqual(["CODE", "ZORNE", "RESEARCH", "ARCHITECT", "EDIT", "MEMORY", "MISSION"]);
  expect(ids.at(-1)).toBe("REPORT_GENERATOR");
  expect(INTENT_MODES.defaultColor).toBe("#94A3B8");
});
