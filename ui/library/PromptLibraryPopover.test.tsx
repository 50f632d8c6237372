import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { BLANK_PROMPT_NOTICE, EMPTY_LIBRARY_TEXT, PromptLibraryPopover, type PromptLibraryProps } from "./PromptLibraryPopover";
import type { PromptTemplate } from "./types";

let shell: FakeShell;
let templates: PromptTemplate[];

const template: PromptTemplate = { id: "tpl-1", name: "Bakery", prompt: "Write bakery taglines", workflowMode: "research", createdAt: 1, useCount: 2, lastUsedAt: 3 };

function reply(posted: PostedMessage): string {
  const { method, params } = posted.message as { method: string; params: Record<string, unknown> };
  const ok = (value: unknown) => JSON.stringify({ ok: true, value });
  if (method === "prompts.search") return ok({ templates: String(params.query ?? "") === "none" ? [] : templates });
  if (method === "prompts.save") return ok({ ...template, id: "tpl-2", name: params.name, prompt: params.prompt, workflowMode: params.workflowMode });
  if (method === "prompts.markUsed") return ok({ ...template, useCount: 3 });
  if (method === "prompts.remove") {
    templates = [];
    return ok({ removed: true });
  }
  return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
}

beforeEach(() => {
  templates = [template];
  shell = installFakeShell(reply);
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

const calls = (method: string) => shell.posted.filter((p) => p.message.method === method).map((p) => p.message.params as Record<string, unknown>);

async function show(props: Partial<PromptLibraryProps>) {
  const full: PromptLibraryProps = { text: "", mode: "create", onInsert: () => {}, onNotice: () => {}, ...props };
  act(() => render(<PromptLibraryPopover {...full} />, root()));
  await vi.waitFor(() => expect(calls("prompts.search").length).toBeGreaterThan(0));
  for (let i = 0; i < 3; i += 1) await act(async () => await Promise.resolve());
}

const button = (label: string) => [...root().querySelectorAll("button")].find((b) => b.textContent?.includes(label)) as HTMLButtonElement;

test("saving needs a prompt, asks for a name prefilled from it and saves the untrimmed text in the mode", async () => {
  const notices: string[] = [];
  const asked: [string, string][] = [];
  let answer: string | null = null;
  await show({ text: "  ", onNotice: (t) => notices.push(t) });
  await act(async () => button("+ Save current").click());
  expect(notices).toEqual([BLANK_PROMPT_NOTICE]);

  const text = "  Write a very long prompt about sourdough starters and their care  ";
  await show({ text, mode: "writer", onNotice: (t) => notices.push(t), askName: (q, p) => (asked.push([q, p]), answer) });
  await act(async () => button("+ Save current").click());
  expect(asked).toEqual([["Template name:", text.trim().slice(0, 48)]]);
  expect(calls("prompts.save")).toEqual([]);
  answer = "  ";
  await act(async () => button("+ Save current").click());
  await vi.waitFor(() => expect(notices.at(-1)).toBe('Saved "Untitled prompt" to the prompt library.'));
  expect(calls("prompts.save")).toEqual([{ name: "  ", prompt: text, workflowMode: "writer" }]);
});

test("a template shows its mode and uses, inserts after being marked used, and is deleted only when agreed", async () => {
  const inserted: [string, string][] = [];
  const questions: string[] = [];
  let agree = false;
  await show({ onInsert: (p, m) => inserted.push([p, m]), confirm: (q) => (questions.push(q), agree) });
  const item = root().querySelector('[data-testid="template"]')!;
  expect(item.textContent).toContain("research");
  expect(item.textContent).toContain("used 2×");
  await act(async () => (item.querySelector('[title="Insert this template into the composer"]') as HTMLButtonElement).click());
  await vi.waitFor(() => expect(inserted).toEqual([["Write bakery taglines", "research"]]));
  expect(calls("prompts.markUsed")).toEqual([{ id: "tpl-1" }]);

  const remove = () => (root().querySelector('[title="Delete template"]') as HTMLButtonElement).click();
  await act(async () => remove());
  expect(questions).toEqual(['Delete template "Bakery"?']);
  expect(calls("prompts.remove")).toEqual([]);
  agree = true;
  await act(async () => remove());
  await vi.waitFor(() => expect(root().textContent).toContain(EMPTY_LIBRARY_TEXT));
});
