import { describe, expect, test } from "vitest";
import { runCardView, scoutOrbitFor } from "./runCard";

describe("run card", () => {
  test.each([
    {
      run: { runId: "—", status: "starting", done: 0, total: 0 },
      headline: "starting", shortId: "—", bar: 0, phases: ["done", "queued", "queued"], output: false,
    },
    {
      run: { runId: "run-1234567890", status: "running", done: 3, total: 4 },
      headline: "3 / 4 tasks", shortId: "run-1234", bar: 75, phases: ["done", "running", "queued"], output: false,
    },
    {
      run: { runId: "abc", status: "running", done: 0, total: 0 },
      headline: "running", shortId: "abc", bar: 12, phases: ["done", "running", "queued"], output: false,
    },
    {
      run: { runId: "r", status: "Queued", done: 0, total: 2 },
      headline: "0 / 2 tasks", shortId: "r", bar: 0, phases: ["running", "queued", "queued"], output: false,
    },
    {
      run: { runId: "r", status: "complete", done: 4, total: 4 },
      headline: "4 / 4 tasks", shortId: "r", bar: 100, phases: ["done", "done", "done"], output: true,
    },
    {
      run: { runId: "", status: "", done: 0, total: 0 },
      headline: "queued", shortId: "—", bar: 0, phases: ["done", "queued", "queued"], output: false,
    },
    {
      run: { runId: "r", status: "failed", done: 1, total: 3 },
      headline: "Run failed · 1 / 3 tasks", shortId: "r", bar: 33, phases: ["done", "running", "queued"], output: false, ended: true,
    },
    {
      run: { runId: "r", status: "aborted", done: 0, total: 0 },
      headline: "Run stopped", shortId: "r", bar: 0, phases: ["done", "queued", "queued"], output: false, ended: true,
    },
  ])("$run.status $run.done/$run.total", ({ run, headline, shortId, bar, phases, output, ended = false }) => {
    const view = runCardView(run);
    expect(view.headline).toBe(headline);
    expect(view.shortId).toBe(shortId);
    expect(view.barPercent).toBe(bar);
    expect(view.phases.map((phase) => phase.state)).toEqual(phases);
    expect(view.showOutput).toBe(output);
    expect(view.ended).toBe(ended);
  });

  test("phase progress", () => {
    const [scout, designer, verifier] = runCardView({ runId: "r", status: "running", done: 3, total: 4 }).phases;
    expect([scout?.progress, designer?.progress, verifier?.progress]).toEqual([1, 0.75, 0]);
    expect(runCardView({ runId: "r", status: "queued", done: 0, total: 0 }).phases[0]?.progress).toBe(0.4);
    expect(runCardView({ runId: "r", status: "running", done: 0, total: 0 }).phases[1]?.progress).toBe(0.4);
    expect(runCardView({ runId: "r", status: "running", done: 9, total: 4 }).phases[1]?.progress).toBe(1);
  });

  test.each([
    ["complete", false], ["FAILED", false], ["aborted", false],
    ["running", true], ["queued", true], ["executing", true], ["starting", null],
  ])("status %s moves Scout's orbit to %s", (status, orbit) => {
    expect(scoutOrbitFor(status)).toBe(orbit);
  });
});
