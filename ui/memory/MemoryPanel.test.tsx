import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeShell, replyByName, type FakeShell } from "../foundation/testing/fakeShell";
import { MemoryPanel, type PanelAsk } from "./MemoryPanel";
import { filterMemories, ledgerLine, memoryMeta } from "./memoryText";
import type { MemoryRecord } from "./types";

let root: HTMLDivElement;
let shell: FakeShell | null;

beforeEach(() => {
  shell = null;
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  shell?.uninstall();
});

const flush = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const memory = (over: Partial<MemoryRecord>): MemoryRecord => ({
  id: "m1", content: "Prefer tabs", type: "preference", layer: "working", timestamp: 1, lastAccessed: 1, accessCount: 1,
  tags: [], source: "manual", relatedTo: [], ...over,
});

/** A shell answering each memory method from `answers` (an unknown method answers null). */
function shellAnswering(answers: Record<string, unknown>) {
  shell = installFakeShell((posted) => JSON.stringify({ ok: true, value: answers[posted.message.method as string] ?? null }));
  return shell;
}

const asking = (answers: (string | null)[], confirmations: boolean[] = []): PanelAsk & { told: string[] } => {
  const told: string[] = [];
  return { prompt: () => answers.shift() ?? null, confirm: () => confirmations.shift() ?? false, tell: (t) => told.push(t), told };
};

const buttonNamed = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

test("lists memories as text, filters by entity name and offers promotion below long-term only", async () => {
  shellAnswering({ "memory.sleepBackup": { hasBackup: false } });
  const hostile = "<img src=x onerror=alert(1)> Prefer tabs";
  const memories = [
    memory({ id: "a", content: hostile, lastAccessed: 5, entities: [{ name: "Dashboard", type: "concept" }], confidence: 0.7, domain: "personal/preferences" }),
    memory({ id: "b", content: "Deploy on Fridays", layer: "long_term", lastAccessed: 9 }),
  ];
  act(() => render(<MemoryPanel memories={memories} onRefresh={() => {}} onInsert={() => {}} ask={asking([])} />, root));
  await flush();
  const rows = [...root.querySelectorAll('[data-testid="memory-row"]')];
  expect(rows.map((r) => r.querySelector("p")?.textContent)).toEqual(["Deploy on Fridays", hostile]);
  expect(root.querySelector("img")).toBeNull();
  expect(rows[0]?.querySelector('[title^="Promote"]')).toBeNull();
  expect(rows[1]?.querySelector('[title="Promote → long_term"]')).not.toBeNull();
  expect(buttonNamed("Restore")).toBeUndefined();
  expect(filterMemories(memories, "dashboard", "all").map((m) => m.id)).toEqual(["a"]);
  expect(memoryMeta(memories[0] as MemoryRecord)).toBe("working preference · personal/preferences · Dashboard · 1× accessed · conf 70% · @memory:a");
});

test("with no memories the empty text shows and every tier counts 0; a cancelled or short add adds nothing", async () => {
  const fake = shellAnswering({ "memory.sleepBackup": { hasBackup: false } });
  act(() => render(<MemoryPanel memories={[]} onRefresh={() => {}} onInsert={() => {}} ask={asking([null])} />, root));
  await flush();
  expect(root.querySelector('[data-testid="memory-empty"]')?.textContent).toBe(
    "No memories yet. They accumulate from corrections, refines, and explicit captures.",
  );
  expect([...root.querySelectorAll("option")].map((o) => o.textContent)).toEqual(["all tiers", "long_term (0)", "working (0)", "short_term (0)"]);
  await act(async () => buttonNamed("+ Add").click());
  await flush();
  expect(fake.posted.map((p) => p.message.method)).not.toContain("memory.add");
});

test("feedback calls the core and refreshes; a refused delete keeps the memory", async () => {
  const fake = shellAnswering({ "memory.sleepBackup": { hasBackup: true }, "memory.feedback": memory({}) });
  let refreshed = 0;
  act(() => render(<MemoryPanel memories={[memory({})]} onRefresh={() => refreshed++} onInsert={() => {}} ask={asking([], [false])} />, root));
  await flush();
  expect(buttonNamed("Restore")).toBeDefined();
  await act(async () => root.querySelector<HTMLButtonElement>('button[aria-label="Mark helpful"]')!.click());
  await flush();
  expect(fake.posted.at(-1)?.message).toMatchObject({ method: "memory.feedback", params: { id: "m1", kind: "helpful" } });
  expect(refreshed).toBe(1);
  await act(async () => buttonNamed("×").click());
  await flush();
  expect(fake.posted.map((p) => p.message.method)).not.toContain("memory.delete");
});

test("the ledger shows the entries the core sends for the chosen action, and asks for the action chosen", async () => {
  const ledger = Array.from({ length: 250 }, (_, i) => ({
    id: "e" + i, memoryId: "m" + i, action: i % 2 ? "read" : "create", actor: "system", timestamp: 1_700_000_000_000 - i, newState: "x".repeat(80),
  }));
  const asked: unknown[] = [];
  // The core's side: the newest 200 of the action asked for, every action and the total.
  shell = installFakeShell(replyByName({
    "memory.sleepBackup": () => ({ hasBackup: false }),
    "memory.ledger": ({ action }) => {
      asked.push(action);
      const entries = ledger.filter((e) => !action || e.action === action).slice(0, 200);
      return { entries, actions: ["create", "read"], total: ledger.length };
    },
  }));
  act(() => render(<MemoryPanel memories={[]} onRefresh={() => {}} onInsert={() => {}} ask={asking([])} />, root));
  await flush();
  await act(async () => buttonNamed("Ledger").click());
  await flush();
  expect(root.querySelectorAll('[data-testid="ledger-entry"]').length).toBe(200);
  const select = root.querySelector('[data-testid="ledger-action"]') as HTMLSelectElement;
  expect([...select.options].map((o) => o.textContent)).toEqual(["all actions (250)", "create", "read"]);
  await act(async () => {
    select.value = "read";
    select.dispatchEvent(new Event("change"));
  });
  await flush();
  expect(root.querySelectorAll('[data-testid="ledger-entry"]').length).toBe(125);
  await act(async () => buttonNamed("Refresh").click());
  await flush();
  expect(asked).toEqual([undefined, "read", "read"]);
  expect(ledgerLine(ledger[0] as (typeof ledger)[number]).endsWith(" create system m0 → " + "x".repeat(60))).toBe(true);
});

test("after a sleep the restore is offered only when a backup is kept", async () => {
  const empty = { toConsolidate: [], toArchive: [], toSynthesize: [], totalScanned: 1 };
  for (const [backupId, offered] of [["", false], ["sleep-abc-1234", true]] as const) {
    shellAnswering({ "memory.sleepBackup": { hasBackup: false }, "memory.sleepPreview": empty, "memory.sleepRun": { promoted: 0, archived: 0, synthesized: 0, backupId } });
    act(() => render(<MemoryPanel memories={[memory({})]} onRefresh={() => {}} onInsert={() => {}} ask={asking([])} />, root));
    await flush();
    await act(async () => buttonNamed("Sleep").click());
    await flush();
    expect(root.textContent).toContain("Nothing to do — every memory is already in its right place.");
    await act(async () => buttonNamed("Run sleep cycle").click());
    await flush();
    expect(buttonNamed("Restore") !== undefined, backupId).toBe(offered);
    render(null, root);
    shell?.uninstall();
  }
});
