import { expect, test } from "vitest";
import { defaultMissionName, effectiveBudget, formatMoney, hallOfFame, needsConfirmation, seedPromptLine, stopReasonText } from "./missionModel";
import type { MissionChampion, MissionRecord } from "./types";

test.each([
  [0, 0.25],
  [-3, 0.25],
  ["text", 0.25],
  [0.1, 0.25],
  [5, 5],
  [30, 30],
])("a budget field of %j gives %d", (value, budget) => {
  expect(effectiveBudget(value)).toBe(budget);
});

test("a budget above the largest preset asks for confirmation", () => {
  expect(needsConfirmation(30)).toBe(true);
  expect(needsConfirmation(25)).toBe(false);
});

test.each([
  [0.0123, "$0.0123"],
  [1, "$1.00"],
  [25.5, "$25.50"],
])("money %d reads %s", (usd, text) => {
  expect(formatMoney(usd)).toBe(text);
});

test("the name and seed line come from the trimmed prompt", () => {
  expect(defaultMissionName("  ")).toBe("Overnight mission");
  expect(defaultMissionName("Draft a grant proposal for a community solar cooperative in Ohio")).toBe("Overnight: Draft a grant proposal for a community s…");
  expect(seedPromptLine("")).toBe("Seed prompt: — (type a prompt first)");
  expect(seedPromptLine(" short ")).toBe("Seed prompt: short");
});

test("stop reasons read as sentences", () => {
  expect(stopReasonText("budget_reached")).toBe("Stopped because the spend cap was reached.");
  expect(stopReasonText("target_reached")).toBe("Stopped: target reached");
  expect(stopReasonText("stopped")).toBe("Stopped: stopped");
});

test("the hall of fame shows passing champions, winners first, newest generation next", () => {
  const champion = (id: string, extra: Partial<MissionChampion>): MissionChampion => ({ artifact_id: id, task_id: id, generation: 1, kind: "markdown", preview: "", ...extra });
  const mission = {
    champions: [
      champion("a", { fitness: { status: "pass" } }),
      champion("b", { fitness: { status: "fail" } }),
      champion("c", { fitness: { status: "pass" }, generation: 2 }),
      champion("d", { fitness: { status: "pass" }, judge: { isWinner: true, rank: 0 } }),
    ],
  } as MissionRecord;
  const { shown, verified } = hallOfFame(mission);
  expect(verified).toBe(3);
  expect(shown.map((c) => c.artifact_id)).toEqual(["d", "c", "a"]);
});
