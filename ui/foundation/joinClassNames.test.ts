// @vitest-environment node
import { expect, test } from "vitest";
import type { ClassValue } from "clsx";
import { joinClassNames } from "./joinClassNames";

const cases: [ClassValue[], string][] = [
  [["bg-paper", "bg-card"], "bg-card"],
  [["text-ink", { "text-ink-dim": true, hidden: false }], "text-ink-dim"],
  [["bg-hover-bg p-2", "bg-surface-2"], "p-2 bg-surface-2"],
  [["text-ink text-sm", "text-lg"], "text-ink text-lg"],
  [["border-rule", "border-2"], "border-rule border-2"],
  [[["px-2", null, false, "px-4"], undefined, 0, ""], "px-4"],
];

test.each(cases)("joinClassNames(%j) = %s", (parts, expected) => {
  expect(joinClassNames(...parts)).toBe(expected);
});
