import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { keyStorage } from "./keysClient";
import { NO_KEY_ROLE, NO_KEY_WORKER } from "./routingText";
import { KEYS_THIS_SESSION, SettingsDialog, STORED_LOCALLY, type SettingsTabId } from "./SettingsDialog";
import { RoutingFake } from "./testing/routingFake";

let shell: FakeShell;
let routing: RoutingFake;
let keys: Set<string>;
let keyStorageAnswer: { storage: "secure" | "session"; plainCopyKept: boolean; message: string };

const SESSION_ONLY = "No system keyring answered, so API keys are kept for this session only and must be entered again after a restart.";

const UPDATES = {
  state: { status: "idle", lastCheckedAt: null, installedAt: new Date().toISOString(), currentVersion: "0.1.15", latest: null },
  offer: false,
  host: "updates.example.com",
  installerUrl: "https://updates.example.com/Installers/kestrivel-zornes-latest.exe",
};

function answer(method: string, params: Record<string, unknown>): unknown {
  const routed = routing.answer(method, params);
  if (routed !== undefined) return routed;
  switch (method) {
    case "keys.has":
      return keys.has(String(params.provider));
    case "keys.set":
      if (params.key) keys.add(String(params.provider));
      else keys.delete(String(params.provider));
      routing.keyed = new Set(keys);
      return { provider: params.provider, hasKey: keys.has(String(params.provider)), status: keyStorageAnswer };
    case "keys.status":
      return keyStorageAnswer;
    case "updates.state":
      return UPDATES;
    case "kv.get":
      return null;
    case "kv.set":
      return null;
    default:
      // The runtime card's calls are not the subject here.
      return null;
  }
}

beforeEach(() => {
  routing = new RoutingFake();
  keys = new Set(["google"]);
  keyStorageAnswer = { storage: "secure", plainCopyKept: false, message: "" };
  keyStorage.value = null;
  shell = installFakeShell(({ message }) => JSON.stringify({ ok: true, value: answer(String(message.method), (message.params ?? {}) as Record<string, unknown>) }));
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const tabs = () => [...root().querySelectorAll('[role="tab"]')] as HTMLButtonElement[];
const activeTab = () => tabs().find((tab) => tab.getAttribute("aria-selected") === "true")?.textContent;
const button = (text: string, within: ParentNode = root()) => [...within.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const calls = (method: string) => shell.posted.filter((p) => p.message.method === method).map((p) => p.message.params as Record<string, unknown>);

async function show(open: boolean, initialTab?: SettingsTabId, onClose = () => {}) {
  act(() => render(<SettingsDialog open={open} initialTab={initialTab} onClose={onClose} />, root()));
  await settle();
}

test("the tabs in order; an initial tab opens on it, and reopening without one keeps the tab last shown", async () => {
  await show(true);
  expect(tabs().map((tab) => tab.textContent)).toEqual(["Model routing", "API keys", "Engine", "Zorne", "Local Models", "Guidance", "Updates"]);
  expect(activeTab()).toBe("Model routing");
  await show(false);
  await show(true, "updates");
  expect(activeTab()).toBe("Updates");
  expect(root().querySelector('[data-testid="updates-page"]')).not.toBeNull();
  await show(false);
  await show(true);
  expect(activeTab()).toBe("Updates");
  await act(async () => tabs()[0]!.click());
  await settle();
  expect(activeTab()).toBe("Model routing");
});

test("Escape, Done, the close button and a press outside the panel close it", async () => {
  const closed: string[] = [];
  const ways: [string, () => void][] = [
    ["escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["done", () => button("Done").click()],
    ["close", () => (root().querySelector('[aria-label="Close settings"]') as HTMLButtonElement).click()],
    ["overlay", () => root().firstElementChild!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
  ];
  for (const [name, close] of ways) {
    await show(true, "routing", () => closed.push(name));
    await act(async () => close());
    await show(false);
  }
  expect(closed).toEqual(["escape", "done", "close", "overlay"]);
});

test("the routing tab routes a role, resets it, and keeps Mix disabled with one provider's keys", async () => {
  await show(true, "routing");
  const mix = button("Mix");
  expect(mix.disabled).toBe(true);
  expect(mix.title).toBe("Add keys for at least two different providers to enable mixed routing");
  const card = root().querySelector('[data-role="ARCHITECT"]')!;
  const select = card.querySelector("select") as HTMLSelectElement;
  expect(select.value).toBe("gemini-3.1-pro-preview");
  const options = [...select.querySelectorAll("option")].map((o) => o.textContent);
  expect(options).toContain("Gemini 3 Flash — 1049K");
  expect(options).toContain("⊘ GPT-5.4 — 400K");
  expect(options).toContain("⊘ Kestrivel code · code class · cold — 32K");
  select.value = "gpt-5.4";
  await act(async () => void select.dispatchEvent(new Event("change", { bubbles: true })));
  await settle();
  expect(calls("routing.set").at(-1)).toEqual({ role: "ARCHITECT", value: "gpt-5.4" });
  expect(root().querySelector('[data-role="ARCHITECT"]')!.textContent).toContain(NO_KEY_ROLE);
  expect(root().textContent).not.toContain("built-in Gemini");
  // Without a key for the worker's model the send refuses to start a run, and the card says so.
  const worker = root().querySelector('[data-role="CODE_GEN"]')!.querySelector("select") as HTMLSelectElement;
  worker.value = "gpt-5.4";
  await act(async () => void worker.dispatchEvent(new Event("change", { bubbles: true })));
  await settle();
  expect(root().querySelector('[data-role="CODE_GEN"]')!.textContent).toContain(
    "No API key for this provider — runs will not start until you add one or pick a model you have a key for.",
  );
  expect(NO_KEY_WORKER).toBe("No API key for this provider — runs will not start until you add one or pick a model you have a key for.");
  expect(button("Reset", root().querySelector('[data-role="ARCHITECT"]')!).title).toBe("Reset to default (gemini-3.1-pro-preview)");
});

test("a first key longer than ten characters routes every role to that provider; a second key does not", async () => {
  await show(true, "keys");
  const card = root().querySelector('[data-provider="openai"]')!;
  const input = card.querySelector("input") as HTMLInputElement;
  input.value = " sk-12345678 ";
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
  await act(async () => button("Save", card).click());
  await settle();
  expect(calls("keys.set").at(-1)).toEqual({ provider: "openai", key: "sk-12345678" });
  expect(calls("routing.setProviderBest")).toEqual([{ provider: "openai" }]);
  expect(routing.modeMap.ARCHITECT).toBe("gpt-5.4");
  expect(card.textContent).toContain("All modes routed to GPT-5.4.");

  // The saved mark's short timer does not take the routing line with it.
  await act(async () => await new Promise((resolve) => setTimeout(resolve, 1700)));
  expect(card.textContent).toContain("All modes routed to GPT-5.4.");

  input.value = "sk-another-key-0000";
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
  await act(async () => button("Save", card).click());
  await settle();
  expect(calls("routing.setProviderBest")).toHaveLength(1);
  expect(button("Get key", card).title).toBe("Open OpenAI key dashboard in your browser");
});

test("keys kept for this session only: the keys tab and the footer say so, and a saved key is marked for this session", async () => {
  await show(true, "keys");
  expect(root().querySelector('[data-testid="settings-storage-line"]')!.textContent).toBe(STORED_LOCALLY);
  expect(root().querySelector('[data-testid="keys-session-only"]')).toBeNull();
  expect(root().querySelector('[data-provider="google"]')!.textContent).toContain("saved");
  await show(false);

  keyStorageAnswer = { storage: "session", plainCopyKept: false, message: SESSION_ONLY };
  await show(true, "keys");
  expect(root().querySelector('[data-testid="keys-session-only"]')!.textContent).toBe(SESSION_ONLY);
  expect(root().querySelector('[data-testid="settings-storage-line"]')!.textContent).toBe(KEYS_THIS_SESSION);
  const google = root().querySelector('[data-provider="google"]')!;
  expect(google.textContent).toContain("saved for this session");
  expect(root().querySelector('[data-provider="openai"]')!.textContent).toContain("not set");
});

test("a save that finds no keyring turns the marks to this session at once", async () => {
  await show(true, "keys");
  keyStorageAnswer = { storage: "session", plainCopyKept: false, message: SESSION_ONLY };
  const card = root().querySelector('[data-provider="anthropic"]')!;
  const input = card.querySelector("input") as HTMLInputElement;
  input.value = "sk-ant-0123456789";
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
  await act(async () => button("Save", card).click());
  await settle();
  expect(card.textContent).toContain("saved for this session");
  expect(root().querySelector('[data-testid="keys-session-only"]')!.textContent).toBe(SESSION_ONLY);
  expect(root().querySelector('[data-testid="settings-storage-line"]')!.textContent).toBe(KEYS_THIS_SESSION);
});
