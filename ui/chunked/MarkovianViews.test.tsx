import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { MarkovianEngineTab } from "./MarkovianEngineTab";
import { MarkovianInspectorModal } from "./MarkovianInspectorModal";
import { MarkovianRunStrip } from "./MarkovianRunStrip";
import { MarkovianTelemetryTab, NOT_IN_HISTORY } from "./MarkovianTelemetryTab";
import { DEFAULT_MARKOVIAN_CONFIG, IDLE_PROGRESS, type MarkovianConfig, type MarkovianRun } from "./types";

let root: HTMLDivElement;
let shell: FakeShell;
let runs: MarkovianRun[];
let config: MarkovianConfig;

function runOf(id: string, tokens: number[], extra: Partial<MarkovianRun> = {}): MarkovianRun {
  return {
    id,
    timestamp: Date.UTC(2026, 0, 5, 15, 30),
    prompt: `[task ${id}] USER PROMPT: bridges`,
    mode: "ARCHITECT",
    chunks: tokens.map((t, i) => ({ id: i + 1, tokens: t, carryover: i === 0 ? "" : `state ${i}`, content: `chunk ${i + 1} text` })),
    totalTokensUsed: tokens.reduce((a, b) => a + b, 0),
    totalTokensSaved: 0,
    efficiencyPercent: 37.2,
    durationMs: 9000,
    completed: true,
    modelId: "gpt-5",
    configSnapshot: DEFAULT_MARKOVIAN_CONFIG,
    ...extra,
  };
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

function answer(method: string, params: Record<string, unknown>): unknown {
  switch (method) {
    case "chunked.config.get":
      return config;
    case "chunked.config.set": {
      const partial = params.partial as Partial<MarkovianConfig>;
      config = { ...config, ...partial, maxChunks: clamp(partial.maxChunks ?? config.maxChunks, 1, 32) };
      return config;
    }
    case "chunked.project":
      return [{ step: 1, standard: 8000, markovian: 8256 }, { step: 2, standard: 24000, markovian: 16512 }];
    case "chunked.progress.get":
      return IDLE_PROGRESS;
    case "storage.getMarkovianRuns":
      return runs;
    case "storage.getMarkovianRun":
      return runs.find((run) => run.id === params.id) ?? null;
    case "storage.deleteMarkovianRun":
      runs = runs.filter((run) => run.id !== params.id);
      return null;
    case "storage.clearMarkovianHistory":
      runs = [];
      return null;
    case "storage.getCumulativeStats":
      return { totalRuns: runs.length, completedRuns: runs.length, totalTokensUsed: 0, totalTokensSaved: 2232, averageEfficiency: 37.2, totalChunksProcessed: 3, lastRunTimestamp: 0, efficiencyHistory: [] };
    default:
      throw new Error(`unexpected ${method}`);
  }
}

const coreCalls = (method: string) =>
  shell.posted.filter((p) => p.channel === "core" && p.message.method === method).map((p) => p.message.params as Record<string, unknown>);

beforeEach(() => {
  runs = [];
  config = { ...DEFAULT_MARKOVIAN_CONFIG };
  shell = installFakeShell(({ message }) => JSON.stringify({ ok: true, value: answer(String(message.method), (message.params ?? {}) as Record<string, unknown>) }));
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  shell.uninstall();
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const byText = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;

test("the strip shows the savings of a chain and the single pass of one chunk", async () => {
  runs = [runOf("markov-3", [1000, 1000, 1000]), runOf("markov-1", [700])];
  const cases: [string, string[], boolean][] = [
    ["markov-3", ["Markovian", "3 steps", "3.0k tok", "saved 3.0k · 50%"], true],
    ["markov-1", ["1 step", "700 tok", "single pass · no delta"], false],
  ];
  for (const [id, texts, bar] of cases) {
    act(() => render(<MarkovianRunStrip runId={id} />, root));
    await settle();
    const strip = root.querySelector('[data-testid="markovian-strip"]')!;
    for (const text of texts) expect(strip.textContent).toContain(text);
    expect(!!strip.querySelector('[data-testid="economy-bar"]')).toBe(bar);
    render(null, root);
  }
  act(() => render(<MarkovianRunStrip runId="" />, root));
  await settle();
  expect(root.innerHTML).toBe("");
});

test("a tile's strip keeps the label, the bar and the saving, with the whole line as its title", async () => {
  runs = [runOf("markov-3", [1000, 1000, 1000]), runOf("markov-1", [700])];
  const cases: [string, string, string, boolean][] = [
    ["markov-3", "Markovian−50%", "Markovian · 3 steps · 3.0k tok · saved 3.0k · 50%", true],
    ["markov-1", "Markovian1 step", "Markovian · 1 step · 700 tok · single pass · no delta", false],
  ];
  for (const [id, shown, title, bar] of cases) {
    act(() => render(<MarkovianRunStrip runId={id} compact />, root));
    await settle();
    const strip = root.querySelector<HTMLElement>('[data-testid="markovian-strip"]')!;
    expect(strip.textContent).toBe(shown);
    expect(strip.title).toBe(title);
    expect(!!strip.querySelector('[data-testid="economy-bar"]')).toBe(bar);
    render(null, root);
  }
});

test("the engine tab stores one field at a time and shows the stored record", async () => {
  act(() => render(<MarkovianEngineTab />, root));
  await settle();
  const maxChunks = root.querySelector('input[aria-label="Max chunks"]') as HTMLInputElement;
  maxChunks.value = "40";
  await act(async () => void maxChunks.dispatchEvent(new Event("input", { bubbles: true })));
  await settle();
  // jsdom clamps the slider to its own max, so what is sent is already within range.
  expect(coreCalls("chunked.config.set").at(-1)).toEqual({ partial: { maxChunks: 32 } });
  expect(root.querySelector('[data-testid="value-maxChunks"]')!.textContent).toBe("32");
  await act(async () => byText("Reset to defaults")!.click());
  await settle();
  expect(coreCalls("chunked.config.set").at(-1)).toEqual({ partial: DEFAULT_MARKOVIAN_CONFIG });
  expect(byText("Open chain inspector")).toBeUndefined();
});

test("with no runs the inspector opens on the projection with actual disabled", async () => {
  act(() => render(<MarkovianInspectorModal open onClose={() => {}} />, root));
  await settle();
  expect(root.querySelector('[data-testid="inspector-summary"]')!.textContent).toBe(
    "No Markovian runs yet — projections shown below until a long-form zorne task fires.",
  );
  expect(byText("projected")!.getAttribute("aria-pressed")).toBe("true");
  expect(byText("actual")!.disabled).toBe(true);
  expect(root.querySelector('[data-testid="curve-caption"]')!.textContent).toBe("projected over 10 steps · 8000-token chunks");
  expect(root.textContent).toContain("At step 2: 7.5k tokens saved (31.2% efficiency).");
  expect(root.textContent).toContain("No runs yet.");
});

test("clear all wipes only on a second click within three seconds", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  runs = [runOf("markov-a", [1000, 1000, 1000]), runOf("markov-b", [500], { completed: false })];
  act(() => render(<MarkovianInspectorModal open onClose={() => {}} />, root));
  await act(async () => void (await vi.runAllTimersAsync()));
  expect(byText("actual")!.getAttribute("aria-pressed")).toBe("true");
  expect(root.querySelector('[data-testid="inspector-summary"]')!.textContent).toBe("2 runs · avg efficiency 37.2% · 2.2k tokens saved cumulatively");
  expect(root.textContent).toContain("ARCHITECT · 1 chunks · 37% (incomplete)");

  await act(async () => byText("Clear all")!.click());
  expect(coreCalls("storage.clearMarkovianHistory")).toHaveLength(0);
  expect(byText("Really wipe all?")!.title).toBe("Click again to wipe ALL history and stats");
  // The arm falls back after three seconds; the next click arms again instead of wiping.
  await act(async () => void vi.advanceTimersByTime(3000));
  await act(async () => byText("Clear all")!.click());
  expect(coreCalls("storage.clearMarkovianHistory")).toHaveLength(0);
  await act(async () => byText("Really wipe all?")!.click());
  await act(async () => void (await vi.runAllTimersAsync()));
  expect(coreCalls("storage.clearMarkovianHistory")).toHaveLength(1);
  expect(root.textContent).toContain("No runs yet.");
});

test("a selected run shows its chain, carry-over and reflection; delete asks first", async () => {
  runs = [runOf("markov-a", [1000, 1000], { reflection: "All done." })];
  act(() => render(<MarkovianInspectorModal open onClose={() => {}} />, root));
  await settle();
  await act(async () => (root.querySelector('[data-testid="history"] li') as HTMLElement).click());
  const chain = root.querySelector('[data-testid="chain-view"]')!;
  expect(chain.textContent).toContain("Chain · 2 chunks");
  expect(chain.textContent).toContain("(empty — first chunk)");
  expect(chain.textContent).toContain("All done.");
  await act(async () => byText("2")!.click());
  expect(chain.textContent).toContain("1000 tokens · carryover 7 chars");
  expect(chain.textContent).toContain("state 1");

  await act(async () => byText("×")!.click());
  expect(coreCalls("storage.deleteMarkovianRun")).toHaveLength(0);
  expect(byText("Sure?")!.title).toBe("Click again to delete");
  await act(async () => byText("Sure?")!.click());
  await settle();
  expect(coreCalls("storage.deleteMarkovianRun")).toEqual([{ id: "markov-a" }]);
  expect(root.querySelector('[data-testid="chain-view"]')).toBeNull();
});

test("escape and the backdrop close the inspector", async () => {
  const onClose = vi.fn();
  act(() => render(<MarkovianInspectorModal open onClose={onClose} />, root));
  await settle();
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  const backdrop = root.querySelector('[data-testid="markovian-inspector"]')!;
  await act(async () => void backdrop.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect(onClose).toHaveBeenCalledTimes(2);
});

test("telemetry: single-shot, fallback, a single-pass run and a run gone from history", async () => {
  act(() => render(<MarkovianTelemetryTab running={false} />, root));
  expect(root.textContent).toContain("No telemetry for this task");

  act(() => render(<MarkovianTelemetryTab running={false} fellBack fallbackReason="HTTP 502 from provider" modelLabel="gpt-5" />, root));
  const card = root.querySelector('[data-testid="fallback-card"]')!;
  expect(card.textContent).toContain("Engine fell back to single-shot");
  expect(card.textContent).toContain("HTTP 502 from provider");
  expect(card.textContent).toContain("Fallback completed on gpt-5");

  runs = [runOf("markov-1", [700])];
  act(() => render(<MarkovianTelemetryTab runId="markov-1" running={false} />, root));
  await settle();
  expect(root.querySelector('[data-testid="token-economy"]')!.textContent).toContain("One pass — the answer fit in a single chunk");
  expect(root.textContent).toContain("Single pass — nothing to compress");
  expect(root.textContent).toContain("Historical");

  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  act(() => render(<MarkovianTelemetryTab runId="markov-gone" running={false} />, root));
  expect(root.textContent).toContain("Loading telemetry…");
  await act(async () => void (await vi.runAllTimersAsync()));
  expect(coreCalls("storage.getMarkovianRun").filter((p) => p.id === "markov-gone")).toHaveLength(6);
  expect(coreCalls("storage.getMarkovianRuns")).toHaveLength(0);
  expect(root.textContent).toContain(NOT_IN_HISTORY);
});

test("telemetry finds a run saved a moment after its task finished", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  act(() => render(<MarkovianTelemetryTab runId="markov-late" running={false} />, root));
  await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
  runs = [runOf("markov-late", [1000, 1000, 1000])];
  await act(async () => void (await vi.runAllTimersAsync()));
  expect(root.querySelector('[data-testid="depth"]')!.textContent).toBe("3");
  expect(root.textContent).toContain("saved 3.0k · 50%");
  expect(root.textContent).not.toContain(NOT_IN_HISTORY);
});
