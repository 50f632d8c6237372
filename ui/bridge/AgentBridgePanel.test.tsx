import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { AgentBridgePanel } from "./AgentBridgePanel";
import { UNSUPPORTED_STATE } from "./bridgeClient";
import type { BridgeViewState } from "./types";

let root: HTMLDivElement;
let shell: FakeShell;

const OFF: BridgeViewState = { ...UNSUPPORTED_STATE, status: "off", error: null, enabled: true };
const ON: BridgeViewState = {
  ...OFF,
  status: "on",
  url: "http://127.0.0.1:47821",
  port: 47821,
  discoveryPath: "/home/u/.kestrivel-zornes/agent-bridge.json",
};

beforeEach(() => {
  shell = installFakeShell(() => JSON.stringify({ ok: true, value: OFF }));
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  shell.uninstall();
  vi.useRealTimers();
});

const text = (id: string) => root.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
const toggleButton = () => root.querySelector("footer button") as HTMLButtonElement;

function show(state: BridgeViewState, onClose = () => {}) {
  act(() => render(<AgentBridgePanel state={state} onClose={onClose} />, root));
}

test("each state shows its badge, live details, footer and switch", () => {
  const cases: { state: BridgeViewState; badge: string; calls: string | null; footer: string; button: string; disabled: boolean }[] = [
    { state: OFF, badge: "Off", calls: null, footer: "Starts automatically with the app.", button: "Turn on", disabled: false },
    { state: { ...OFF, enabled: false }, badge: "Off", calls: null, footer: "Off — agents cannot connect.", button: "Turn on", disabled: false },
    { state: { ...OFF, status: "starting" }, badge: "Starting…", calls: null, footer: "Starts automatically with the app.", button: "Turn on", disabled: true },
    { state: ON, badge: "Listening on localhost", calls: "No agent calls yet.", footer: "Starts automatically with the app.", button: "Turn off", disabled: false },
    { state: { ...ON, calls: 1, lastMethod: "run.get" }, badge: "Listening on localhost", calls: "1 call · last: run.get", footer: "Starts automatically with the app.", button: "Turn off", disabled: false },
    { state: { ...ON, calls: 12, lastMethod: "app.info" }, badge: "Listening on localhost", calls: "12 calls · last: app.info", footer: "Starts automatically with the app.", button: "Turn off", disabled: false },
    {
      state: { ...OFF, status: "error", error: "agent bridge bind failed: Address already in use" },
      badge: "Error — agent bridge bind failed: Address already in use",
      calls: null,
      footer: "Starts automatically with the app.",
      button: "Turn on",
      disabled: false,
    },
    { state: UNSUPPORTED_STATE, badge: "Desktop app only", calls: null, footer: "Available in the desktop app.", button: "Turn on", disabled: true },
  ];
  for (const c of cases) {
    show(c.state);
    const where = JSON.stringify(c.state);
    expect(text("bridge-badge"), where).toBe(c.badge);
    expect(text("bridge-calls"), where).toBe(c.calls);
    expect(text("bridge-url"), where).toBe(c.calls === null ? null : ON.url);
    expect(text("bridge-footer"), where).toBe(c.footer);
    expect(toggleButton().textContent, where).toBe(c.button);
    expect(toggleButton().disabled, where).toBe(c.disabled);
  }
  expect(root.querySelector("[data-spinner]")).toBeNull(); // only "starting" spins
  expect(root.textContent).toContain(
    "Loopback only (127.0.0.1) — nothing on your network can reach it. Every call needs the token in the discovery file, which is rotated each launch. Turning the bridge off revokes access immediately.",
  );
  expect(root.textContent).toContain(
    "Claude Code, Cursor, Codex and any other MCP- or shell-capable agent can start runs, steer them, and pull the results through the zornes CLI and its MCP server. Runs use your keys and models and show up here like any other run.",
  );
});

test("the switch asks for the opposite of on", async () => {
  for (const [state, enabled] of [
    [ON, false],
    [OFF, true],
    [{ ...OFF, status: "error", error: "boom" }, true],
  ] as const) {
    shell.posted.length = 0;
    show(state);
    await act(async () => toggleButton().click());
    expect(shell.posted.map((p) => p.message)).toEqual([expect.objectContaining({ method: "bridge.setEnabled", params: { enabled } })]);
  }
});

test("Escape and the backdrop close it, a click inside does not", () => {
  const onClose = vi.fn();
  show(ON, onClose);
  const down = (target: Element) => act(() => void target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  down(root.querySelector('[role="dialog"]')!);
  expect(onClose).not.toHaveBeenCalled();
  down(root.querySelector('[data-testid="bridge-backdrop"]')!);
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(onClose).toHaveBeenCalledTimes(2);
});

test("a copy button writes its snippet and shows a check mark for 1,500 ms", async () => {
  vi.useFakeTimers();
  const written: string[] = [];
  let refuse = false;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (value: string) => (refuse ? Promise.reject(new Error("denied")) : Promise.resolve(void written.push(value))) },
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  show(ON);
  const buttons = [...root.querySelectorAll<HTMLButtonElement>('button[title^="Copy "]')];
  const [claude, , smoke] = buttons as [HTMLButtonElement, HTMLButtonElement, HTMLButtonElement];
  expect(buttons.map((b) => b.title)).toEqual(["Copy Claude Code", "Copy Any MCP client (JSON)", "Copy CLI smoke test"]);
  for (const button of buttons) await act(async () => button.click());
  expect(written).toEqual([
    "claude mcp add zornes -- zornes mcp",
    '{"mcpServers":{"zornes":{"command":"zornes","args":["mcp"]}}}',
    "zornes status",
  ]);
  expect(claude.textContent).toBe("✓");
  act(() => void vi.advanceTimersByTime(1499));
  expect(claude.textContent).toBe("✓");
  act(() => void vi.advanceTimersByTime(1));
  expect(claude.textContent).not.toBe("✓");

  refuse = true;
  await act(async () => smoke.click());
  expect(smoke.title).toBe("Copy failed — select it manually");
  expect(console.error).toHaveBeenCalledWith("[agentBridge] copy failed", expect.any(Error));
});
