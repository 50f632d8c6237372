import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { mergeTreePreview, evolutionPreview, workersPreview } from "./zornePreviews";
import { ZorneSettingsPage } from "./ZorneSettingsPage";
import type { ZorneSettings } from "./zorneSettingsClient";

const DEFAULTS: ZorneSettings = {
  variantMax: 300,
  concurrencyMax: 6,
  temperatureVarianceEnabled: true,
  rolePosturesEnabled: true,
  mergerPromptEnabled: true,
  dagPlannerEnabled: false,
  maxTaskRetries: 2,
  fitnessEnabled: true,
  maxGenerations: 3,
  generationSize: 3,
  eliteK: 3,
  bracketMergeEnabled: true,
  mergeGroupSize: 8,
  mergeMaxDepth: 6,
  forageEnabled: true,
  forageMaxPages: 18,
  forageVariantSourceBudget: 3,
  forageFetchConcurrency: 4,
  forageTimeoutMs: 15000,
  providerRpmCap: 0,
  researchFollowUpEnabled: true,
  researchMaxFollowUpPages: 6,
  providerFailoverEnabled: true,
  runTimeCapMinutes: 0,
  insightBiasEnabled: true,
  hmemAutoConsolidate: false,
  runBudgetUsd: 0,
  kestrivelDagRoutingEnabled: true,
  kestrivelJudgeFusionEnabled: false,
};

let shell: FakeShell;
let stored: ZorneSettings;
let refuseWrites: boolean;

// The core's store in miniature: it keeps what it is sent (the page's sliders stay in range) or refuses.
function answer(method: string, params: Record<string, unknown>) {
  if (method === "settings.zorne.get") return { ok: true, value: stored };
  if (method === "settings.zorne.reset") return { ok: true, value: (stored = { ...DEFAULTS }) };
  if (method === "settings.zorne.patch") {
    if (refuseWrites) return { ok: false, error: { code: "storage_failed", message: "The run settings could not be saved: storage refused the write." } };
    return { ok: true, value: (stored = { ...stored, ...(params as Partial<ZorneSettings>) }) };
  }
  throw new Error(`unexpected ${method}`);
}

beforeEach(() => {
  stored = { ...DEFAULTS };
  refuseWrites = false;
  shell = installFakeShell(({ message }) => JSON.stringify(answer(String(message.method), (message.params ?? {}) as Record<string, unknown>)));
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

async function show() {
  act(() => render(<ZorneSettingsPage />, root()));
  await settle();
}

const slider = (label: string) => root().querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
const shown = (field: string) => root().querySelector(`[data-testid="value-${field}"]`)?.textContent;
const patches = () => shell.posted.filter((p) => p.message.method === "settings.zorne.patch").map((p) => p.message.params);

async function move(label: string, value: string) {
  const input = slider(label);
  input.value = value;
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
  await settle();
}

test("moving the concurrency slider stores that field and the workers preview follows", async () => {
  await show();
  expect(root().querySelector('[data-testid="preview-workers"]')!.textContent).toBe(
    "A fan-out of 300 variants would run with up to 6 concurrent workers at these settings.",
  );
  await move("Maximum concurrent agents", "4");
  expect(patches().at(-1)).toEqual({ concurrencyMax: 4 });
  expect(shown("concurrencyMax")).toBe("4");
  expect(root().querySelector('[data-testid="preview-workers"]')!.textContent).toBe(
    "A fan-out of 300 variants would run with up to 4 concurrent workers at these settings.",
  );
});

test("a stored cap above the track reads as stored, sits at the end, and a touch stores at most the end", async () => {
  stored = { ...DEFAULTS, runBudgetUsd: 120, runTimeCapMinutes: 600 };
  await show();
  expect(shown("runBudgetUsd")).toBe("$120");
  expect(slider("Spend cap per run").value).toBe("50");
  expect(shown("runTimeCapMinutes")).toBe("600");
  expect(slider("Wall-clock cap per run").value).toBe("240");
  expect(shown("providerRpmCap")).toBe("OFF");
  await move("Spend cap per run", "50");
  expect(patches().at(-1)).toEqual({ runBudgetUsd: 50 });
  expect(shown("runBudgetUsd")).toBe("$50");
});

test("reset returns every control, the hidden ones included, to the defaults", async () => {
  stored = { ...DEFAULTS, variantMax: 12, dagPlannerEnabled: true, mergeMaxDepth: 2, bracketMergeEnabled: false };
  await show();
  expect(shown("variantMax")).toBe("12");
  const reset = [...root().querySelectorAll("button")].find((b) => b.textContent === "Reset to defaults")!;
  await act(async () => reset.click());
  await settle();
  expect(stored).toEqual(DEFAULTS);
  expect(shown("variantMax")).toBe("300");
  expect(root().querySelector('[role="switch"][aria-label="Bracket merge"]')!.getAttribute("aria-checked")).toBe("true");
  expect(root().textContent).toContain("Defaults: 300 variants / 6 workers, all passes on.");
});

test("switches gate their sliders and the notes", async () => {
  stored = { ...DEFAULTS, bracketMergeEnabled: false, fitnessEnabled: false };
  await show();
  expect(slider("Group size").disabled).toBe(true);
  expect(root().querySelector('[data-testid="preview-mergeTree"]')!.textContent).toBe(
    "Bracket merge is off — variants are concatenated into one document, with no synthesis pass.",
  );
  expect(root().querySelector('[data-testid="evolution-inactive"]')).not.toBeNull();
  expect(slider("Follow-up pages").disabled).toBe(false);

  await act(async () => (root().querySelector('[role="switch"][aria-label="Multi-hop research"]') as HTMLButtonElement).click());
  await settle();
  expect(patches().at(-1)).toEqual({ researchFollowUpEnabled: false });
  expect(slider("Follow-up pages").disabled).toBe(true);
  expect(slider("Pages per run").disabled).toBe(false);
});

test("a refused write says so and keeps showing the stored value", async () => {
  await show();
  refuseWrites = true;
  await move("Maximum variants per run", "42");
  expect(root().querySelector('[data-testid="settings-problem"]')!.textContent).toBe("The run settings could not be saved: storage refused the write.");
  expect(shown("variantMax")).toBe("300");
  expect(slider("Maximum variants per run").value).toBe("300");
});

test("the previews", () => {
  const cases: [Partial<ZorneSettings>, (s: ZorneSettings) => string, string][] = [
    [{}, mergeTreePreview, "A fan-out of 300 variants would synthesize as 300 → 38 → 5 → 1 over 3 levels (~44 synthesis calls)."],
    [{ variantMax: 8 }, mergeTreePreview, "A fan-out of 8 variants would synthesize as 8 → 1 over 1 level (~1 synthesis call)."],
    [{ variantMax: 1 }, mergeTreePreview, "A fan-out of 1 variants would synthesize as 1 over 0 levels (~0 synthesis calls)."],
    [{}, evolutionPreview, "Up to 9 offspring across 3 generations, bred from the top 3 parents each round."],
    [{ maxGenerations: 1, generationSize: 5, eliteK: 1 }, evolutionPreview, "Up to 5 offspring across 1 generation, bred from the top 1 parent each round."],
    [{ maxGenerations: 0 }, evolutionPreview, "Evolution is off — the zorne verifies once and stops, as before."],
    [{ variantMax: 500, concurrencyMax: 64 }, workersPreview, "A fan-out of 500 variants would run with up to 50 concurrent workers at these settings."],
    [{ variantMax: 2 }, workersPreview, "A fan-out of 2 variants would run with up to 2 concurrent workers at these settings."],
  ];
  for (const [change, preview, text] of cases) expect(preview({ ...DEFAULTS, ...change })).toBe(text);
});
