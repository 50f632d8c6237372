import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { RuntimePanel, foreignLinkQuestion } from "./RuntimePanel";
import type { RuntimeStatus } from "./runtimeClient";

type Handler = (params: Record<string, unknown>) => unknown;

let shell: FakeShell;
let root: HTMLDivElement;
let handlers: Record<string, Handler>;
let questions: string[];
let answer: boolean;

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
  handlers = {
    "runtime.status": () => DOWN,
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
    for (let i = 0; i < 20; i++) await Promise.resolve();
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

test("the status, the modes and later reachability changes are shown", async () => {
  await show();
  expect(text("runtime-status")).toBe("Not running · last checked http://127.0.0.1:8088");
  const modes = Array.from(root.querySelectorAll("[data-mode]")).map((li) => li.textContent);
  expect(modes).toEqual(["Kestrivel Autoready", "Kestrivel Videounavailableno GPU"]);
  act(() => dispatchShellEvent({ event: "runtime.status", data: { ...DOWN, connected: true } }));
  await settle();
  expect(text("runtime-status")).toBe("Connected · http://127.0.0.1:8088");
});

test("a link to another machine is used only when the user agrees", async () => {
  handlers["runtime.applyLink"] = () => ({ ...DOWN, connected: true, answers: true, origin: "http://192.168.1.20:8088", local: false });
  await show();
  act(() => button("Connect link…").click());
  pasteLink("http://192.168.1.20:8088/connect#k=remote-key&n=studio");
  await settle();
  expect(questions).toEqual([foreignLinkQuestion({ origin: "http://192.168.1.20:8088" })]);
  expect(calls("runtime.applyLink")).toEqual([]);
  expect(text("runtime-message")).toBe("The link was not used.");

  answer = true;
  act(() => button("Connect link…").click());
  pasteLink("http://192.168.1.20:8088/connect#k=remote-key&n=studio");
  await settle();
  expect(calls("runtime.applyLink")).toEqual([{ text: "http://192.168.1.20:8088/connect#k=remote-key&n=studio", confirmed: true }]);
  expect(text("runtime-message")).toBe("Health: the runtime answers.");
  expect(text("runtime-status")).toBe("Connected · http://192.168.1.20:8088");
});

test("a link to this machine is applied without a question", async () => {
  handlers["runtime.applyLink"] = () => ({ ...DOWN, answers: false });
  await show();
  act(() => button("Connect link…").click());
  pasteLink("http://127.0.0.1:9000/connect#k=abc");
  await settle();
  expect(questions).toEqual([]);
  expect(calls("runtime.applyLink")).toEqual([{ text: "http://127.0.0.1:9000/connect#k=abc", confirmed: false }]);
  expect(text("runtime-message")).toBe("Health: no runtime answers at http://127.0.0.1:8088.");
});

test("Auto Detect reports what it found and core errors are shown", async () => {
  handlers["runtime.autoDetect"] = () => ({ ...DOWN, connected: true, found: "http://localhost:11434/v1" });
  await show();
  act(() => button("Auto Detect").click());
  await settle();
  expect(text("runtime-message")).toBe("Found a runtime at http://localhost:11434/v1.");
  handlers["runtime.check"] = () => {
    throw { code: "provider_error", message: "Kestrivel Runtime timed out while routing the request." };
  };
  act(() => button("Health").click());
  await settle();
  expect(text("runtime-message")).toBe("Kestrivel Runtime timed out while routing the request.");
});
