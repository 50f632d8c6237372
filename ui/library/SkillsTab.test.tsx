import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { mintSkill } from "./SkillsTab";
import { ContextOrchestrator } from "./ContextOrchestrator";
import { mintSkillId } from "./skillsFile";
import type { Skill } from "./types";

let shell: FakeShell;
let skills: Skill[];

const skill = (id: string, enabled: boolean): Skill => ({ id, name: "Name " + id, intent: "CODE", content: "Text of " + id, enabled });

function reply(posted: PostedMessage): string {
  const { method, params } = posted.message as { method: string; params: Record<string, unknown> };
  if (method === "skills.list") return JSON.stringify({ ok: true, value: { skills } });
  if (method === "skills.toggle") {
    skills = skills.map((s) => (s.id === params.id ? { ...s, enabled: !s.enabled } : s));
    return JSON.stringify({ ok: true, value: { skills, found: true } });
  }
  if (method === "skills.add") {
    skills = [...skills, params as unknown as Skill];
    return JSON.stringify({ ok: true, value: { skills } });
  }
  if (method === "skills.import") return JSON.stringify({ ok: false, error: { code: "bad_request", message: "The skills file was not imported: Expected an array." } });
  return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
}

beforeEach(() => {
  skills = [skill("skill-a", true), skill("skill-native-b", false)];
  shell = installFakeShell(reply);
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 5; i += 1) await act(async () => await Promise.resolve());
}

test("cards show each skill with its mention and state, toggle through the core and insert the mention", async () => {
  const inserted: string[] = [];
  act(() => render(<ContextOrchestrator onClose={() => {}} onInsert={(t) => inserted.push(t)} onNotice={() => {}} />, root()));
  await settle();
  expect(root().querySelector('[data-testid="skills-tab-label"]')?.textContent).toBe("Skills (2)");
  const cards = [...root().querySelectorAll('[data-testid="skill-card"]')];
  expect(cards.map((c) => c.querySelector('[data-testid="skill-state"]')?.textContent)).toEqual(["ACTIVE", "MUTED"]);
  expect(cards[1]!.textContent).toContain("@skill:skill-native-b");
  await act(async () => (cards[1]!.querySelector('[data-testid="skill-state"]') as HTMLButtonElement).click());
  await settle();
  expect(root().querySelectorAll('[data-testid="skill-state"]')[1]!.textContent).toBe("ACTIVE");
  (root().querySelector('[title="Insert this skill into the prompt"]') as HTMLButtonElement).click();
  expect(inserted).toEqual(["@skill:skill-a "]);
});

test("minting asks three questions and adds nothing when any answer is empty", async () => {
  const answers = (list: (string | null)[]) => {
    const asked: string[] = [];
    return { ask: (q: string) => (asked.push(q), list.shift() ?? null), asked };
  };
  const full = answers(["Terse", "code", "Be terse."]);
  expect(mintSkill(full.ask, "k3x9")).toEqual({ id: "k3x9", name: "Terse", intent: "CODE", content: "Be terse.", enabled: true });
  expect(full.asked).toEqual(["Skill Name?", "Intent Key (e.g. CODE, RESEARCH)?", "Instruction Content?"]);
  for (const list of [["", "CODE", "x"], ["A", null, "x"], ["A", "CODE", ""]]) expect(mintSkill(answers(list).ask)).toBeNull();
  expect(mintSkillId(() => 0.123456789)).toBe((0.123456789).toString(36).substring(7));
  // 0.5 is "0.i" in base 36: too short to give an id, so the next number is drawn.
  const draws = [0.5, 0.123456789];
  expect(mintSkillId(() => draws.shift()!)).toBe((0.123456789).toString(36).substring(7));

  const notices: string[] = [];
  const queue = ["Mine", "research", "Cite sources."];
  act(() => render(<ContextOrchestrator onClose={() => {}} onInsert={() => {}} onNotice={(t) => notices.push(t)} ask={() => queue.shift() ?? null} />, root()));
  await settle();
  const mint = [...root().querySelectorAll("button")].find((b) => b.textContent === "Mint New Skill Artifact")!;
  await act(async () => mint.click());
  await settle();
  expect(root().querySelector('[data-testid="skills-tab-label"]')?.textContent).toBe("Skills (3)");
  expect(root().textContent).toContain("RESEARCH");
  expect(notices).toEqual([]);
});

test("a refused import leaves the cards and says why", async () => {
  const notices: string[] = [];
  act(() => render(<ContextOrchestrator onClose={() => {}} onInsert={() => {}} onNotice={(t) => notices.push(t)} />, root()));
  await settle();
  const input = root().querySelector('[data-testid="skills-import"]') as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [new File(['{"id":"x"}'], "skills.json")], configurable: true });
  await act(async () => void input.dispatchEvent(new Event("change")));
  await vi.waitFor(() => expect(notices).toEqual(["The skills file was not imported: Expected an array."]));
  expect(root().querySelectorAll('[data-testid="skill-card"]')).toHaveLength(2);
});
