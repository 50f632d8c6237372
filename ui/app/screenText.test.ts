import { expect, test } from "vitest";
import { placeholderCounts } from "./placeholderTiles";
import { formatElapsed, formatUsd, headerLabel, savedRunsText } from "./screenText";
import type { RunRecord } from "./types";

test("elapsed time carries the minute and keeps one decimal below a minute", () => {
  expect([formatElapsed(119600), formatElapsed(60000), formatElapsed(59949), formatElapsed(1234)]).toEqual([
    "2m 0s",
    "1m 0s",
    "59.9s",
    "1.2s",
  ]);
});

test("money, labels and plurals", () => {
  expect([formatUsd(1.125), formatUsd(0.0042), formatUsd(0), formatUsd(150.4)]).toEqual(["$1.13", "$0.0042", "$0", "$150"]);
  expect(headerLabel(null)).toBe("READY");
  expect(savedRunsText(1)).toBe("1 saved run");
  expect(savedRunsText(2)).toBe("2 saved runs");
});

test("4 of 10 parsed variants shown and 2 streamed texts give 2 streaming tiles and 4 placeholders", () => {
  const run = { id: "r", prompt: "make 10 variants", tasks: [] } as unknown as RunRecord;
  const live = { run_id: "r", plan: { run_id: "r", tasks: [] }, taskStates: {}, blackboard: {}, streamingArtifacts: { a: "x", b: "y" } };
  const counts = placeholderCounts(run.prompt, 4, run, live);
  expect(counts.streaming.length).toBe(2);
  expect(counts.running + counts.pending).toBe(4);
});
