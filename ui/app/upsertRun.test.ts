import { expect, test } from "vitest";
import { createScreen, setRunStatus, upsertRun } from "./screen";
import type { RunRecord } from "./types";

const record = (extra: Partial<RunRecord>): RunRecord =>
  ({ id: "r1", name: "N", prompt: "p", status: "complete", tasks: [], createdAt: 5, updatedAt: 6, ...extra }) as RunRecord;

test("a record put in the list is kept as its summary, and as the opened record only while it is the current run's", () => {
  const cases: { name: string; run: RunRecord; summary: object }[] = [
    {
      name: "cost, failed tasks and schedule",
      run: record({
        cost: { costUsd: 1.25, inputTokens: 1, outputTokens: 1, calls: 1, estimatedCalls: 0 },
        tasks: [{ status: "failed" }, { status: "done" }, { status: "failed" }] as RunRecord["tasks"],
        scheduled_from_id: "s1",
        plan: { run_id: "r1", tasks: [] } as never,
      }),
      summary: { id: "r1", name: "N", prompt: "p", status: "complete", createdAt: 5, updatedAt: 6, spentUsd: 1.25, failedTasks: 2, scheduled_from_id: "s1" },
    },
    {
      name: "a record without tasks or cost",
      run: { ...record({}), tasks: undefined } as unknown as RunRecord,
      summary: { id: "r1", name: "N", prompt: "p", status: "complete", createdAt: 5, updatedAt: 6, spentUsd: 0, failedTasks: 0 },
    },
  ];
  for (const c of cases) {
    const screen = createScreen();
    upsertRun(screen, c.run);
    expect(screen.runs.value, c.name).toEqual([c.summary]);
    expect(screen.openedRun.value, c.name).toBeNull();
    screen.currentRunId.value = "r1";
    upsertRun(screen, c.run);
    expect(screen.runs.value, c.name).toEqual([c.summary]);
    expect(screen.currentRun.value, c.name).toBe(c.run);
    setRunStatus(screen, "r1", "error");
    expect([screen.runs.value[0]!.status, screen.currentRun.value?.status], c.name).toEqual(["error", "error"]);
  }
});
