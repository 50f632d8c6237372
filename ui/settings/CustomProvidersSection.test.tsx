import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { CustomProvidersSection } from "./CustomProvidersSection";
import { newCustomProvider, type CustomProvider } from "./customProvidersClient";

let shell: FakeShell;
let stored: CustomProvider[];

function answer(method: string, params: Record<string, unknown>): unknown {
  switch (method) {
    case "customProviders.list":
      return stored;
    case "customProviders.save": {
      const sent = params.provider as CustomProvider;
      const { apiKey, ...rest } = sent;
      const before = stored.find((p) => p.id === sent.id);
      const entry = { ...rest, hasKey: apiKey === undefined ? Boolean(before?.hasKey) : apiKey !== "" };
      stored = before ? stored.map((p) => (p.id === sent.id ? entry : p)) : [...stored, entry];
      return stored;
    }
    case "customProviders.delete":
      stored = stored.filter((p) => p.id !== params.id);
      return stored;
    case "customProviders.test":
      return { ok: false, message: `Connection failed: ${(params.provider as CustomProvider).baseUrl} refused the connection.` };
    default:
      throw new Error(`unexpected ${method}`);
  }
}

beforeEach(() => {
  stored = [];
  shell = installFakeShell(({ message }) => JSON.stringify({ ok: true, value: answer(String(message.method), (message.params ?? {}) as Record<string, unknown>) }));
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const button = (text: string) => [...root().querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const sent = (method: string) => shell.posted.filter((p) => p.message.method === method).map((p) => p.message.params as Record<string, unknown>);

async function type(input: Element, value: string) {
  (input as HTMLInputElement).value = value;
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
}

test("a new provider, edited as a copy: unsaved mark, a test of the values shown, a save that keeps an untyped key", async () => {
  act(() => render(<CustomProvidersSection />, root()));
  await settle();
  expect(root().textContent).toContain("No custom providers yet.");
  await act(async () => button("Add provider").click());
  await settle();
  const added = sent("customProviders.save")[0]!.provider as CustomProvider;
  expect(added).toMatchObject({ name: "New provider", baseUrl: "http://127.0.0.1:11434/v1", requiresAuth: false, models: [] });
  expect(added.id).toMatch(/^prov-[0-9a-z]{6}$/);

  const card = root().querySelector("[data-custom-provider]")!;
  expect(card.textContent).not.toContain("unsaved changes");
  await type(card.querySelectorAll("input")[1]!, "http://127.0.0.1:9/v1");
  expect(card.textContent).toContain("unsaved changes");
  expect(button("Test connection").title).toBe("Tests the values shown here, including unsaved edits");
  await act(async () => button("Test connection").click());
  await settle();
  expect((sent("customProviders.test")[0]!.provider as CustomProvider).baseUrl).toBe("http://127.0.0.1:9/v1");
  expect(card.querySelector('[data-testid="provider-message"]')!.textContent).toBe("Connection failed: http://127.0.0.1:9/v1 refused the connection.");

  await act(async () => button("Add model").click());
  await act(async () => button("Save provider").click());
  await settle();
  const saved = sent("customProviders.save").at(-1)!.provider as CustomProvider;
  expect(saved.models).toEqual([{ id: "model-id", name: "My model", contextWindow: 32000 }]);
  expect("apiKey" in saved).toBe(false);
  expect(root().querySelector("[data-custom-provider]")!.textContent).toContain("Saved ✓");
});

test("a save with a typed key leaves no unsaved mark and no key in the form", async () => {
  stored = [{ ...newCustomProvider(() => 0.5), requiresAuth: true, hasKey: false }];
  act(() => render(<CustomProvidersSection />, root()));
  await settle();
  const card = () => root().querySelector("[data-custom-provider]")!;
  const keyField = () => card().querySelector('input[type="password"]') as HTMLInputElement;
  await type(keyField(), "sk-typed-secret");
  expect(card().textContent).toContain("unsaved changes");
  await act(async () => button("Save provider").click());
  await settle();
  expect((sent("customProviders.save")[0]!.provider as CustomProvider).apiKey).toBe("sk-typed-secret");
  expect(card().textContent).not.toContain("unsaved changes");
  expect(keyField().value).toBe("");
  expect(keyField().placeholder).toBe("saved — type to replace");
});

test("delete asks once more, then deletes", async () => {
  stored = [{ ...newCustomProvider(() => 0.5), hasKey: false }];
  act(() => render(<CustomProvidersSection />, root()));
  await settle();
  await act(async () => button("Delete").click());
  expect(sent("customProviders.delete")).toEqual([]);
  await act(async () => button("Really delete?").click());
  await settle();
  expect(sent("customProviders.delete")).toEqual([{ id: "prov-iiiiii" }]);
  expect(root().querySelector("[data-custom-provider]")).toBeNull();
});
