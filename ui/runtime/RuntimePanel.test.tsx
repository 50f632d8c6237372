import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { RuntimePanel, foreignLinkQuestion } from "./RuntimePanel";
import { linkAppliedText, linkSilentText } from "./runtimeCardText";
import { parseKestrivelConnectLink } from "./connectLink";
import type { RuntimeStatus } from "./runtimeClient";
import { keyStorage } from "../settings/keysClient";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let handlers: Record<string, Handler>;
let questions: string[];
let answer: boolean;
let pristine: boolean;

const MODES = [
  { id: "kestrivel/auto", name: "Kestrivel Auto", description: "", class: null, disposition: "auto", availability: "ready", known: true },
  { id: "kestrivel/code", name: "Kestrivel Code", description: "", class: "code", disposition: "auto", availability: "ready", known: true },
];
const MODELS = [
  { id: "kestrivel/auto", name: "Kestrivel Auto", provider: "kestrivel", contextWindow: 128000 },
  { id: "kestrivel/code", name: "Kestrivel Code", provider: "kestrivel", contextWindow: 128000 },
  { id: "kestrivel/video", name: "Kestrivel Video", provider: "kestrivel", contextWindow: 128000 },
  { id: "gemini-3-flash-preview", name: "Gemini 3 Flash", provider: "google", contextWindow: 1000000 },
];

const DOWN: RuntimeStatus = {
  connected: false,
  baseUrl: "http://127.0.0.1:8088/v1",
  origin: "http://127.0.0.1:8088",
  appName: "zornes-taveo",
  hasKey: false,
  maskedKey: "••••",
  local: true,
  checkedAt: 0,
};

beforeEach(() => {
  questions = [];
  answer = false;
  pristine = true;
  handlers = {
    "runtime.status": () => DOWN,
    "runtime.refreshModes": () => ({ connected: true, rows: MODES }),
    "runtime.classes": () => ({ classes: [{ class: "code", availability: "ready" }, { class: "video", state: "cold" }, { class: "text", state: "ready" }] }),
    "routing.get": () => ({ pristine, modeMap: {}, resolved: {}, mixPolicies: [], families: [] }),
    "models.all": () => MODELS,
    "models.available": () => MODELS.filter((model) => model.id !== "kestrivel/video"),
    "routing.setKestrivel": () => ({ assigned: { CODE_GEN: "kestrivel/code", ARCHITECT: "kestrivel/auto", MERGER: "kestrivel/auto" } }),
    "routing.setAll": () => ({ assigned: {} }),
    "runtime.modes": () => ({
      connected: false,
      rows: [
        { id: "kestrivel/auto", name: "Kestrivel Auto", description: "", class: null, disposition: "auto", availability: "ready", known: true },
        { id: "kestrivel/video", name: "Kestrivel Video", description: "", class: "video", disposition: "auto", availability: "unavailable", why: "no GPU", known: true },
      ],
    }),
  };
  shell = installFakeShell(({ message }) => {
    const handler = handlers[message.method as string];
    if (!handler) return JSON.stringify({ ok: false, error: { code: "not_found", message: String(message.method) } });
    try {
      return JSON.stringify({ ok: true, value: handler((message.params ?? {}) as Record<string, unknown>) ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error });
    }
  });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
  shell.uninstall();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 100; i++) await Promise.resolve();
  });
const text = (id: string) => root.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
const button = (label: string) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label) as HTMLButtonElement;
const calls = (method: string) => shell.posted.filter((p) => p.message.method === method).map((p) => p.message.params as Record<string, unknown>);

async function show() {
  act(() =>
    render(
      <RuntimePanel
        confirm={(question) => {
          questions.push(question);
          return answer;
        }}
      />,
      root,
    ),
  );
  await settle();
}

function pasteLink(link: string) {
  const panel = root.querySelector('section[aria-label="Scan or open a Kestrivel connect link"]') as HTMLElement;
  const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, "clipboardData", { value: { files: [], getData: () => link } });
  act(() => void panel.dispatchEvent(event));
}


const ABOUT =
  "A mode is class × disposition: pick what the step needs (text · code · vision · perception · image · video · speech · transcribe · music · embed · judge) and how to choose within it (auto · fast · deep · cheap · local · fusion · cluster), or let kestrivel/auto work the class out from the request itself. Paste the runtime access key below — localhost can keep the placeholder kx-plain. Any .local mode stays on-device for every step.";

const input = (label: string) => root.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
function typeInto(label: string, value: string) {
  const field = input(label);
  field.value = value;
  act(() => void field.dispatchEvent(new Event("input", { bubbles: true })));
}

test("the card's title, texts, badge and modes, and later reachability changes", async () => {
  await show();
  expect(root.textContent).toContain("Kestrivel Runtime");
  expect(text("runtime-subline")).toBe("OpenAI-compatible runtime provider • http://127.0.0.1:8088/v1");
  expect(text("runtime-about")).toBe(ABOUT);
  expect(root.textContent).toContain("Tip: paste a Quick Connect link (…/connect#k=…) here to fill the URL and key in one go.");
  expect(input("Access key").placeholder).toBe("kx-plain");
  expect(text("runtime-health-url")).toBe("http://127.0.0.1:8088/healthz");
  expect(text("runtime-status")).toBe("unknown");
  const modes = Array.from(root.querySelectorAll("[data-mode]")).map((li) => li.textContent);
  expect(modes).toEqual(["Kestrivel Autoready", "Kestrivel Videounavailableno GPU"]);
  act(() => dispatchShellEvent({ event: "runtime.status", data: { ...DOWN, connected: true, checkedAt: 5 } }));
  await settle();
  expect(text("runtime-status")).toBe("online");
  act(() => dispatchShellEvent({ event: "runtime.status", data: { ...DOWN, checkedAt: 6 } }));
  await settle();
  expect(text("runtime-status")).toBe("offline");
});

test("a link to another machine is used only when the user agrees", async () => {
  handlers["runtime.applyLink"] = () => ({ ...DOWN, connected: true, answers: true, origin: "http://192.168.1.20:8088", local: false });
  const link = "http://192.168.1.20:8088/connect#k=remote-key&n=studio";
  await show();
  act(() => button("Scan / open link").click());
  pasteLink(link);
  await settle();
  expect(questions).toEqual([foreignLinkQuestion({ origin: "http://192.168.1.20:8088" })]);
  expect(calls("runtime.applyLink")).toEqual([]);
  expect(text("runtime-message")).toBe("The link was not used.");

  answer = true;
  act(() => button("Scan / open link").click());
  pasteLink(link);
  await settle();
  expect(calls("runtime.applyLink")).toEqual([{ text: link, confirmed: true }]);
  expect(text("runtime-message")).toBe("Filled from the connect link: http://192.168.1.20:8088/v1 · key •••••••••• · kestrivel/auto · app studio.");
  expect(text("runtime-status")).toBe("online");
  expect(text("runtime-lines")).toBe("Runtime reports 2 modes. Ready classes: code · text.");
  expect(text("runtime-note")).toBe("Roles routed to Kestrivel modes: CODE_GEN → Kestrivel Code · ARCHITECT → Kestrivel Auto.");
});

test("a link typed into a field whose runtime stays silent says where it looked", async () => {
  handlers["runtime.applyLink"] = () => ({ ...DOWN, checkedAt: 3, answers: false });
  await show();
  for (const [field, link, where] of [
    ["Base URL", "http://127.0.0.1:9000/connect#k=abc", " A 127.0.0.1 link only works on the computer that runs the runtime; for another device, use the runtime's Network link (hotspot mode on)."],
    ["Access key", "http://10.0.0.7:9000/connect#k=abcdefghijklmnop&m=kestrivel/code", " Check that the runtime's hotspot mode is on and this device is on the same network."],
  ] as const) {
    answer = true;
    typeInto(field, link);
    await settle();
    const parsed = parseKestrivelConnectLink(link)!;
    expect(text("runtime-message")).toBe(linkAppliedText(parsed, "link") + linkSilentText(parsed));
    expect(linkSilentText(parsed)).toBe(` ${parsed.healthUrl} did not answer.${where}`);
    expect(text("runtime-status")).toBe("offline");
    expect(text("runtime-note")).toBeNull();
  }
  expect(linkAppliedText(parseKestrivelConnectLink("http://10.0.0.7:9000/connect#k=abcdefghijklmnop&m=kestrivel/code")!, "camera")).toBe(
    "Scanned: http://10.0.0.7:9000/v1 · key abcd…mnop · kestrivel/code.",
  );
  expect(calls("routing.setKestrivel")).toEqual([]);
});

test("the mode a link names is applied, refused or offered by the routing's state", async () => {
  handlers["runtime.applyLink"] = () => ({ ...DOWN, connected: true, answers: true });
  const cases = [
    { model: "kestrivel/video", pristine: true, note: "The link asks for kestrivel/video, which this runtime does not report as ready. Role routing is unchanged.", setAll: [] },
    { model: "kestrivel/code", pristine: true, note: "Every role routes to Kestrivel Code, as the link asked (kestrivel/code).", setAll: [{ modelId: "kestrivel/code" }] },
    { model: "kestrivel/code", pristine: false, note: "The link asks for kestrivel/code. Your role routing is tuned, so it was left as is.", setAll: [] },
  ];
  await show();
  for (const entry of cases) {
    shell.posted.length = 0;
    pristine = entry.pristine;
    typeInto("Base URL", `http://127.0.0.1:8088/connect#k=kx-plain&m=${entry.model}`);
    await settle();
    expect(text("runtime-note")).toBe(entry.note);
    expect(calls("routing.setAll")).toEqual(entry.setAll);
    expect(calls("routing.setKestrivel")).toEqual([]);
  }
  act(() => button("Route every role to Kestrivel Code").click());
  await settle();
  expect(calls("routing.setAll")).toEqual([{ modelId: "kestrivel/code" }]);
  expect(text("runtime-note")).toBe("Every role routes to Kestrivel Code.");
});

test("the mode list shows what the runtime reported, and says when while it does not answer", async () => {
  // No runtime ever answered: nothing is listed as ready.
  handlers["runtime.modes"] = () => ({ connected: false, rows: [], discoveredAt: null });
  await show();
  expect(text("runtime-status")).toBe("unknown");
  expect(root.querySelectorAll("[data-mode]")).toHaveLength(0);
  expect(text("runtime-modes-none")).toBe("No modes detected yet — run Health or Auto Detect to ask the runtime.");

  // Health finds it: its modes, without a caption while it answers.
  handlers["runtime.check"] = () => ({ ...DOWN, connected: true, checkedAt: 4, answers: true });
  handlers["runtime.refreshModes"] = () => ({ connected: true, rows: MODES, discoveredAt: Date.UTC(2026, 0, 2, 3, 4) });
  act(() => button("Health").click());
  await settle();
  expect(Array.from(root.querySelectorAll("[data-mode]")).map((li) => li.textContent)).toEqual(["Kestrivel Autoready", "Kestrivel Codeready"]);
  expect(text("runtime-modes-none")).toBeNull();
  expect(text("runtime-modes-when")).toBeNull();

  // It goes away: the rows stay, as what it said when it last answered.
  handlers["runtime.modes"] = () => ({ connected: false, rows: MODES, discoveredAt: Date.UTC(2026, 0, 2, 3, 4) });
  act(() => dispatchShellEvent({ event: "runtime.status", data: { ...DOWN, checkedAt: 6 } }));
  await settle();
  expect(text("runtime-status")).toBe("offline");
  expect(text("runtime-modes-when")).toBe(
    `Modes as the runtime last reported them on ${new Date(Date.UTC(2026, 0, 2, 3, 4)).toLocaleString()}; it does not answer now.`,
  );
});

test("modes kept from an earlier session are marked as such until the runtime is asked", async () => {
  handlers["runtime.modes"] = () => ({ connected: false, rows: MODES, discoveredAt: Date.UTC(2026, 0, 2, 3, 4) });
  await show();
  expect(text("runtime-status")).toBe("unknown");
  expect(text("runtime-modes-when")).toBe(
    `Modes as the runtime last reported them on ${new Date(Date.UTC(2026, 0, 2, 3, 4)).toLocaleString()}; run Health to see what it offers now.`,
  );
});

test("Auto Detect, Health and Route roles to modes report what they did", async () => {
  handlers["runtime.autoDetect"] = () => ({ ...DOWN, connected: true, checkedAt: 2, found: "http://localhost:8088/v1" });
  await show();
  act(() => button("Auto Detect").click());
  await settle();
  expect(text("runtime-message")).toBe("Found runtime at http://localhost:8088/v1.");
  expect(text("runtime-lines")).toBe("Runtime reports 2 modes. Ready classes: code · text.");
  expect(text("runtime-note")).toBe("Roles routed to Kestrivel modes: CODE_GEN → Kestrivel Code · ARCHITECT → Kestrivel Auto.");

  pristine = false;
  shell.posted.length = 0;
  handlers["runtime.autoDetect"] = () => ({ ...DOWN, checkedAt: 3, found: null });
  act(() => button("Auto Detect").click());
  await settle();
  expect(text("runtime-message")).toBe("No runtime found. Last checked http://127.0.0.1:8088.");
  expect(text("runtime-status")).toBe("offline");

  handlers["runtime.check"] = () => ({ ...DOWN, connected: true, checkedAt: 4, answers: true });
  handlers["runtime.classes"] = () => ({ classes: [{ class: "code", state: "cold" }] });
  act(() => button("Health").click());
  await settle();
  expect(text("runtime-status")).toBe("online");
  expect(text("runtime-lines")).toBe("Runtime reports 2 modes. No class is loaded right now — the first request will admit one.");
  handlers["runtime.classes"] = () => {
    throw { code: "provider_error", message: "classes failed" };
  };
  act(() => button("Health").click());
  await settle();
  expect(text("runtime-lines")).toBe("Runtime reports 2 modes.");
  handlers["runtime.check"] = () => {
    throw { code: "provider_error", message: "Kestrivel Runtime timed out while routing the request." };
  };
  act(() => button("Health").click());
  await settle();
  expect(text("runtime-message")).toBe("Kestrivel Runtime timed out while routing the request.");

  act(() => button("Route roles to modes").click());
  await settle();
  expect(text("runtime-note")).toBe("CODE_GEN → Kestrivel Code · ARCHITECT → Kestrivel Auto");
  handlers["routing.setKestrivel"] = () => {
    throw { code: "rejected", message: "No Kestrivel runtime mode is available." };
  };
  act(() => button("Route roles to modes").click());
  await settle();
  expect(text("runtime-note")).toBe("No Kestrivel mode is routable right now — run Health or Auto Detect first.");
});

test("the access key is saved, marked and removable, never saved empty over the default", async () => {
  handlers["runtime.setAccessKey"] = (params) => ({ ...DOWN, hasKey: params.key !== "", maskedKey: "my-k…-key" });
  await show();
  const save = button("Save");
  expect(save.disabled).toBe(true);
  typeInto("Access key", "kx-plain");
  expect(save.disabled).toBe(true);
  typeInto("Access key", "  my-key-of-my-own  ");
  expect(button("Save").disabled).toBe(false);
  act(() => button("Save").click());
  await settle();
  expect(calls("runtime.setAccessKey")).toEqual([{ key: "my-key-of-my-own" }]);
  expect(root.textContent).toContain("Saved ✓");
  expect(input("Access key").value).toBe("");
  expect(input("Access key").placeholder).toBe("my-k…-key");
  expect(root.textContent).toContain("saved");
  expect(root.textContent).not.toContain("saved for this session");
  // Without a keyring the key lasts as long as the session, and the mark says so.
  act(() => void (keyStorage.value = { storage: "session", plainCopyKept: false, message: "kept for this session only" }));
  expect(root.textContent).toContain("saved for this session");
  act(() => void (keyStorage.value = null));
  expect(button("Save").disabled).toBe(false);
  act(() => button("Save").click());
  await settle();
  expect(calls("runtime.setAccessKey")).toEqual([{ key: "my-key-of-my-own" }, { key: "" }]);
  expect(input("Access key").placeholder).toBe("kx-plain");
  expect(button("Save").disabled).toBe(true);
});
