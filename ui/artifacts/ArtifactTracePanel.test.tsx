import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import type { ArtifactRecord } from "../app/types";
import type { MarkovianRun } from "../chunked/types";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { ArtifactTracePanel } from "./ArtifactTracePanel";
import { chunkedTrace, formatAge, syntheticTrace } from "./artifactTrace";

function artifact(extra: Partial<ArtifactRecord> = {}, metadata: Partial<ArtifactRecord["metadata"]> = {}): ArtifactRecord {
  return { id: "a1", name: "A", type: "md", content: "# A", createdAt: 1_000, updatedAt: 1_000, version: 1, prompt: "p", score: 0, metadata: { runId: "run-9", ...metadata }, ...extra };
}

function markovian(extra: Partial<MarkovianRun> = {}): MarkovianRun {
  return {
    id: "m1",
    timestamp: 0,
    prompt: "p",
    mode: "ARCHITECT",
    chunks: [1, 2, 3].map((id) => ({ id, tokens: 1000, carryover: "x".repeat(id * 10), content: "c" })),
    totalTokensUsed: 3000,
    totalTokensSaved: 3000,
    efficiencyPercent: 50,
    durationMs: 9000,
    completed: true,
    modelId: "m-code",
    configSnapshot: { chunkSize: 8000, maxChunks: 12, carryoverTokens: 256, overlapTokens: 128 },
    ...extra,
  };
}

const rows = (events: { offset: string; tag: string; text: string }[]) => events.map((e) => `${e.offset} ${e.tag} ${e.text}`);

test("a chunked run of three chunks over 9,000 ms places its chunks at thirds of the duration", () => {
  expect(rows(chunkedTrace(markovian()))).toEqual([
    "+0ms MODE ARCHITECT · m-code · 3 chunks",
    "+0ms CHUNK1 1000 tokens · carryover 10 chars",
    "+3000ms CHUNK2 1000 tokens · carryover 20 chars",
    "+6000ms CHUNK3 1000 tokens · carryover 30 chars",
    "+9000ms DONE complete · saved 3,000 tokens (50%)",
  ]);
});

test.each([
  ["a single completed pass", markovian({ chunks: [{ id: 1, tokens: 1234, carryover: "", content: "c" }], modelId: "" }), "+0ms MODE ARCHITECT · routed model · 1 chunks", "complete · single pass · 1,234 tokens", "success"],
  ["an unfinished run", markovian({ completed: false }), "+0ms MODE ARCHITECT · m-code · 3 chunks", "incomplete · final marker not received", "warning"],
])("the DONE line of %s", (_name, run, first, done, tone) => {
  const events = chunkedTrace(run);
  expect(rows(events)[0]).toBe(first);
  expect(events.at(-1)).toMatchObject({ tag: "DONE", text: done, tone });
});

test("a chain's recorded end is shown: why it stopped short, or why it ended early", () => {
  const cut = chunkedTrace(markovian({ completed: false }), { markovianIncompleteReason: "Chain stopped after chunk 2: provider exploded" });
  expect(cut.at(-1)).toMatchObject({ tag: "DONE", tone: "warning", text: "incomplete · Chain stopped after chunk 2: provider exploded" });
  const early = rows(chunkedTrace(markovian(), { markovianEndNote: "Chain ended after chunk 3: chunk 4 repeated what the chain holds." }));
  expect(early.at(-2)).toBe("+9000ms END Chain ended after chunk 3: chunk 4 repeated what the chain holds.");
});

test.each([
  [999, "999ms"],
  [1_000, "1s"],
  [59_000, "59s"],
  [90_000, "2m"],
  [3_600_000, "1h"],
  [36 * 3_600_000, "2d"],
])("an age of %i ms reads %s", (ms, text) => {
  expect(formatAge(ms)).toBe(text);
});

test.each([
  ["a dynamic task", { isDynamic: true, taskId: "t-7" }, {}, ["+0ms SEED dynamic spawn — forked from parent context", "+0ms ROUTE current route → Anthropic · m-1", "+0ms TASK task t-7 · run run-9", "+0ms DONE render complete"]],
  ["the final artifact, refined", { isFinal: true }, { version: 3, updatedAt: 4_000 }, ["+0ms SEED consolidated artifact seeded from variant blackboard", "+0ms ROUTE current route → Anthropic · m-1", "+3000ms DONE version 3 · last refined 6s ago"]],
])("the synthetic trace of %s", (_name, metadata, extra, expected) => {
  expect(rows(syntheticTrace(artifact(extra, metadata), { providerName: "Anthropic", modelId: "m-1" }, 10_000))).toEqual(expected);
});

test("with nothing routed the route line says so", () => {
  expect(rows(syntheticTrace(artifact(), null, 1_000))[1]).toBe("+0ms ROUTE no model routed");
});

let shell: FakeShell;
let answers: Record<string, (params: Record<string, unknown>) => unknown>;
const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  answers = { "routing.get": () => ({ resolved: { CODE_GEN: { id: "m-1", provider: "anthropic" } } }) };
  shell = installFakeShell(({ message }) => {
    const answer = answers[message.method as string];
    if (!answer) return JSON.stringify({ ok: false, error: { code: "not_found", message: String(message.method) } });
    return JSON.stringify({ ok: true, value: answer((message.params ?? {}) as Record<string, unknown>) ?? null });
  });
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

test("the panel loads the chunked run named by the artifact and shows its timeline", async () => {
  const asked: unknown[] = [];
  answers["storage.getMarkovianRun"] = (params) => (asked.push(params.id), markovian());
  act(() => render(<ArtifactTracePanel artifact={artifact({}, { markovianRunId: "m1" })} />, root()));
  await flush();
  expect(asked).toEqual(["m1"]);
  expect(root().textContent).toContain("Trace Logs");
  expect(root().textContent).toContain("5 events · markovian");
  expect([...root().querySelectorAll('[data-testid="trace-event"]')].map((row) => row.children[0]!.textContent)).toEqual(["+0ms", "+0ms", "+3000ms", "+6000ms", "+9000ms"]);
  expect(root().textContent).not.toContain("Synthetic events.");
});

test("a failed load is logged and the synthetic list with the current route is shown", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  act(() => render(<ArtifactTracePanel artifact={artifact({}, { markovianRunId: "gone", taskId: "t-1" })} />, root()));
  await flush();
  await flush();
  expect(logged).toHaveBeenCalled();
  expect(root().textContent).toContain("4 events");
  expect(root().textContent).not.toContain("markovian");
  expect(root().textContent).toContain("current route → Anthropic · m-1");
  expect(root().textContent).toContain("Synthetic events. Real chunk timelines render here when the artifact came from a Markovian run.");
});
