import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { CLEAR_LEDGER_QUESTION, EMPTY_LEDGER_EXPLANATION, EMPTY_LEDGER_TEXT } from "./insightBoard";
import { InsightsDashboard } from "./InsightsDashboard";
import type { InsightRecord } from "./types";

let shell: FakeShell;
let records: InsightRecord[];

const record: InsightRecord = {
  id: "insight-1",
  timestamp: 0,
  runId: "r1",
  mode: "create",
  promptSig: ["bakery"],
  variantCount: 2,
  verifiedRate: 0.5,
  roleStats: { Futurist: { wins: 1, passes: 2, total: 2 } },
  modelStats: { "m-a": { wins: 1, passes: 1, total: 3 } },
  costUsd: 0.5,
};

function reply(posted: PostedMessage): string {
  const method = posted.message.method as string;
  if (method === "insights.snapshot") return JSON.stringify({ ok: true, value: { records } });
  if (method === "insights.clear") {
    records = [];
    return JSON.stringify({ ok: true, value: {} });
  }
  return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
}

beforeEach(() => {
  shell = installFakeShell(reply);
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

const text = (id: string) => root().querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

test("the ledger's runs, boards and modes are shown, and clearing asks first and reads the ledger again", async () => {
  records = [record, { ...record, id: "insight-2", mode: "writer", verifiedRate: null, costUsd: undefined }];
  const questions: string[] = [];
  let agree = false;
  act(() => render(<InsightsDashboard onClose={() => {}} confirm={(q) => (questions.push(q), agree)} />, root()));
  await vi.waitFor(() => expect(text("insights-summary")).toBe("2 runs recorded · $0.50 · bias activates at 3+ similar runs"));
  expect(root().querySelectorAll('[data-testid="rate-bars"] span')).toHaveLength(1);
  expect(text("posture-board")).toContain("Futurist");
  expect(text("posture-board")).toContain("2♛ · 4✓ / 4");
  expect(text("model-board")).toContain("m-a");
  expect(text("mode-counts")).toContain("create × 1");

  const clear = () => (root().querySelector('[title="Clear the ledger (the zorne forgets what wins)"]') as HTMLButtonElement).click();
  await act(async () => clear());
  expect(questions).toEqual([CLEAR_LEDGER_QUESTION]);
  expect(shell.posted.filter((p) => p.message.method === "insights.clear")).toHaveLength(0);
  agree = true;
  await act(async () => clear());
  await vi.waitFor(() => expect(text("insights-summary")).toBe(EMPTY_LEDGER_TEXT));
  expect(root().textContent).toContain(EMPTY_LEDGER_EXPLANATION);
  expect(root().querySelector('[title="Clear the ledger (the zorne forgets what wins)"]')).toBeNull();
});

test("a click outside closes the dashboard", async () => {
  records = [];
  let closed = 0;
  act(() => render(<InsightsDashboard onClose={() => (closed += 1)} />, root()));
  await vi.waitFor(() => expect(text("insights-summary")).toBe(EMPTY_LEDGER_TEXT));
  (root().querySelector('[role="dialog"]') as HTMLElement).click();
  expect(closed).toBe(0);
  (root().querySelector('[data-testid="insights-backdrop"]') as HTMLElement).click();
  expect(closed).toBe(1);
});
