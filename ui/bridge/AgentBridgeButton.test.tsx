import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { AgentBridgeButton } from "./AgentBridgeButton";
import { UNSUPPORTED_STATE } from "./bridgeClient";
import { buttonTooltip } from "./bridgeText";
import type { BridgeViewState } from "./types";

const OFF: BridgeViewState = { ...UNSUPPORTED_STATE, status: "off", error: null };
const ON: BridgeViewState = { ...OFF, status: "on", url: "http://127.0.0.1:47821", port: 47821, discoveryPath: "/h/.kestrivel-zornes/agent-bridge.json" };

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

const button = () => root.querySelector('[data-testid="bridge-button"]') as HTMLButtonElement;
const flush = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const dot = () => root.querySelector('[data-testid="bridge-dot"]');

test("follows the core's state: read first, then every pushed change, an event beating a late read", async () => {
  let stored = ON;
  shell = installFakeShell(() => JSON.stringify({ ok: true, value: stored }));
  act(() => render(<AgentBridgeButton />, root));
  await flush();
  expect(shell.posted.map((p) => p.message.method)).toEqual(["bridge.getState"]);
  expect(button().title).toBe("Agent Bridge on — coding agents can drive Zornes via the CLI / MCP");
  expect(dot()).not.toBeNull();

  act(() => dispatchShellEvent({ event: "bridge.state", data: OFF }));
  expect(button().title).toBe("Agent Bridge (CLI + MCP control for coding agents)");
  expect(dot()).toBeNull();
  act(() => dispatchShellEvent({ event: "bridge.state", data: ON }));
  act(() => button().click());
  expect(root.querySelector('[data-testid="bridge-badge"]')?.textContent).toBe("Listening on localhost");
  act(() => dispatchShellEvent({ event: "bridge.state", data: { ...ON, calls: 2, lastMethod: "run.list" } }));
  expect(root.querySelector('[data-testid="bridge-calls"]')?.textContent).toBe("2 calls · last: run.list");

  // A fresh mount whose read answers after an event keeps the event's state.
  render(null, root);
  stored = OFF;
  act(() => render(<AgentBridgeButton />, root));
  act(() => dispatchShellEvent({ event: "bridge.state", data: ON }));
  await flush();
  expect(dot()).not.toBeNull();
});

test("in a plain browser the dialog says desktop app only and cannot be switched", async () => {
  act(() => render(<AgentBridgeButton />, root));
  await flush();
  act(() => button().click());
  expect(root.querySelector('[data-testid="bridge-badge"]')?.textContent).toBe("Desktop app only");
  expect((root.querySelector("footer button") as HTMLButtonElement).disabled).toBe(true);
});

test("a core answer or event without a state keeps the last state and is logged", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  shell = installFakeShell(() => JSON.stringify({ ok: true, value: null }));
  act(() => render(<AgentBridgeButton />, root));
  await flush();
  act(() => dispatchShellEvent({ event: "bridge.state", data: null }));
  await flush();
  expect(dot()).toBeNull();
  expect(button().title).toBe(buttonTooltip("off"));
  expect(logged).toHaveBeenCalledTimes(2);
  logged.mockRestore();
});
