import { expect, test } from "vitest";
import cases from "../../tests/cases/planning/count_cases.json";
import { parseRequestedCount } from "./requestedCount";

test.each(cases)("$name", ({ text, count }) => {
  expect(parseRequestedCount(text)).toBe(count);
});

test("an absent text asks for no count", () => {
  expect(parseRequestedCount(undefined)).toBeNull();
});
