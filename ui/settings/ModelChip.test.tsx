import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { ComposerModelChips } from "../app/ComposerModelChips";
import { createScreen } from "../app/screen";
import { popoverSide } from "./modelChipView";
import { ROUTING_CHANGED } from "./routingClient";
import { RoutingFake } from "./testing/routingFake";

let shell: FakeShell;
let routing: RoutingFake;

beforeEach(() => {
  routing = new RoutingFake();
  routing.keyed = new Set(["google", "openai"]);
  shell = installFakeShell(({ message }) => JSON.stringify({ ok: true, value: routing.answer(String(message.method), (message.params ?? {}) as Record<string, unknown>) ?? null }));
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const chip = (label: string) => root().querySelector(`[data-chip="${label}"]`)!;
const value = (label: string) => chip(label).querySelector('[data-testid="chip-value"]')!.textContent;
const openChip = async (label: string) => {
  await act(async () => (chip(label).querySelector("button") as HTMLButtonElement).click());
  await settle();
};
const option = (label: string, text: string) =>
  [...chip(label).querySelectorAll('[role="option"]')].find((o) => o.querySelector(".truncate")?.textContent === text) as HTMLButtonElement;

async function show() {
  const screen = createScreen("light");
  act(() => render(<ComposerModelChips screen={screen} />, root()));
  await settle();
  return screen;
}

test("a mix on the workers chip shows its label there and Per-role on the all chip", async () => {
  await show();
  expect([value("planner"), value("merger"), value("workers"), value("all")]).toEqual([
    "Gemini 3.1 Pro",
    "Auto · Gemini 3 Flash",
    "Gemini 3 Flash",
    "Per-role",
  ]);
  await openChip("workers");
  expect(chip("workers").textContent).toContain("Runs every variant task (all non-planner, non-merger agents)");
  await act(async () => option("workers", "Mixed · Premium").click());
  await settle();
  expect(routing.modeMap.CODE_GEN).toBe("mix:premium");
  expect(value("workers")).toBe("Mixed · Premium");
  expect(value("all")).toBe("Per-role");
  expect(chip("workers").querySelector('[role="listbox"]')).toBeNull();
});

test("the all chip routes every role; the merger chip then names that model and the all chip checks it", async () => {
  await show();
  await openChip("all");
  expect(chip("all").textContent).toContain("All roles");
  expect(chip("all").textContent).not.toContain("Mix across tasks");
  expect(option("all", "Claude Sonnet 4.6").disabled).toBe(true);
  expect(option("all", "Claude Sonnet 4.6").title).toBe("Add an API key under Settings → Cloud Models to enable.");
  await act(async () => option("all", "GPT-5.4").click());
  await settle();
  expect(shell.posted.filter((p) => p.message.method === "routing.setAll").map((p) => p.message.params)).toEqual([{ modelId: "gpt-5.4" }]);
  expect(Object.values(routing.modeMap).every((v) => v === "gpt-5.4")).toBe(true);
  expect(value("merger")).toBe("GPT-5.4");
  expect(value("all")).toBe("GPT-5.4");
  await openChip("all");
  expect(option("all", "GPT-5.4").getAttribute("aria-selected")).toBe("true");
});

test("a routing change made elsewhere shows on every chip at once", async () => {
  await show();
  routing.modeMap.ARCHITECT = "gpt-5.4";
  await act(async () => dispatchShellEvent({ event: ROUTING_CHANGED, data: {} }));
  await settle();
  expect(value("planner")).toBe("GPT-5.4");
  expect(chip("planner").querySelector("button")!.title).toBe("planner model · GPT-5.4\nProvider: OpenAI\nClick to change");
});

test("a chip whose model has no key shows amber", async () => {
  routing.keyed = new Set(["openai"]);
  await show();
  expect(chip("workers").querySelector("[data-healthy]")!.getAttribute("data-healthy")).toBe("false");
});

test("the popover opens towards the side that fits", () => {
  const cases: ["left" | "right", { left: number; right: number }, number, "left" | "right"][] = [
    ["left", { left: 100, right: 200 }, 1200, "left"],
    ["left", { left: 1000, right: 1100 }, 1200, "right"],
    ["right", { left: 100, right: 200 }, 1200, "left"],
    ["right", { left: 900, right: 1100 }, 1200, "right"],
    ["left", { left: 10, right: 50 }, 200, "left"],
  ];
  for (const [align, rect, width, side] of cases) expect(popoverSide(align, rect, width)).toBe(side);
});
