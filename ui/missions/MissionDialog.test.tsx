import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { MissionDialog } from "./MissionDialog";
import { followMission, missionDialogOpen, shownMission } from "./missionState";
import type { MissionRecord } from "./types";

let root: HTMLDivElement;
let started: { budgetUsd: number; name: string }[];

beforeEach(() => {
  started = [];
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  missionDialogOpen.value = false;
  shownMission.value = null;
});

const button = (start: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.startsWith(start))!;

async function open(prompt: string) {
  missionDialogOpen.value = true;
  await act(() => render(<MissionDialog prompt={prompt} onStart={(m) => started.push(m)} />, root));
}

test("setup prefills the name, and a budget above the largest preset needs a second press", async () => {
  await open("Compare three approaches to caching in web servers");
  const name = root.querySelector("input") as HTMLInputElement;
  expect(name.value).toBe("Overnight: Compare three approaches to caching in w…");
  expect(root.textContent).toContain("Seed prompt: Compare three approaches to caching in web servers");
  const field = root.querySelector("input[aria-label='Budget in US dollars']") as HTMLInputElement;
  await act(() => {
    field.value = "30";
    field.dispatchEvent(new Event("input"));
  });
  await act(() => button("Start $30.00 mission").click());
  expect(started).toEqual([]);
  await act(() => button("Confirm $30.00 budget? Click again to start").click());
  expect(started).toEqual([{ budgetUsd: 30, name: "Overnight: Compare three approaches to caching in w…" }]);
  expect(missionDialogOpen.value).toBe(false);
});

test("a blank prompt cannot start, and a field of 0 starts a $0.2500 mission", async () => {
  await open("   ");
  expect(root.textContent).toContain("Seed prompt: — (type a prompt first)");
  expect(button("Start $5.00 mission").disabled).toBe(true);
  act(() => render(null, root));
  await open("Write a haiku");
  const field = root.querySelector("input[aria-label='Budget in US dollars']") as HTMLInputElement;
  await act(() => {
    field.value = "0";
    field.dispatchEvent(new Event("input"));
  });
  await act(() => button("Start $0.2500 mission").click());
  expect(started).toEqual([{ budgetUsd: 0.25, name: "Overnight: Write a haiku" }]);
});

test("a finished mission opens with its spend, generations and stop reason", async () => {
  const mission: MissionRecord = {
    id: "mission-1",
    prompt: "p",
    name: "Slogans",
    budgetUsd: 1,
    maxGenerations: 2,
    status: "budget_reached",
    stopReason: "budget_reached",
    createdAt: 1,
    updatedAt: 2,
    generations: [{ generation: 1, run_id: "r1", startedAt: 0, endedAt: 2, bestScore: 0.5, passCount: 1, failCount: 1, skipCount: 0, cumulativeSpendUsd: 1 }],
    champions: [{ artifact_id: "a1", task_id: "variant-1", generation: 1, kind: "markdown", preview: "Ride on", fitness: { status: "pass", detail: "ok" } }],
    spend: { budgetUsd: 1, spentUsd: 0.9912, remainingUsd: 0.0088, calls: 1, byModel: { "model-a": { calls: 1, inputTokens: 1200, outputTokens: 300, costUsd: 0.9912 } } },
    run_ids: ["r1"],
  };
  followMission({ ...mission, status: "running" });
  expect(missionDialogOpen.value).toBe(false);
  followMission(mission);
  await act(() => render(<MissionDialog prompt="" onStart={() => {}} />, root));
  expect(root.querySelector("[data-testid=mission-status]")?.textContent).toBe("Budget reached");
  expect(root.textContent).toContain("$0.9912 / $1.00");
  expect(root.textContent).toContain("1 call");
  expect(root.textContent).toContain("1,500 tok · $0.9912");
  expect(root.textContent).toContain("Stopped because the spend cap was reached.");
  expect(root.textContent).toContain("Hall of fame (1 verified)");
  expect(button("Close")).toBeTruthy();
});
