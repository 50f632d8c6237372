import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { RemoteButton } from "./RemoteButton";
import { ACTIVE_NOTE, INACTIVE_NOTE, QR_FAILED_TEXT, REMOTE_BUTTON_TITLE } from "./remoteText";
import type { ZorneRemoteState } from "./types";

const SERVER = {
  url: "http://192.168.1.20:41234",
  controller_url: "http://192.168.1.20:41234/controller?token=" + "ab".repeat(32),
  ws_url: "ws://192.168.1.20:41234/ws?token=" + "ab".repeat(32),
  lan_ip: "192.168.1.20",
  port: 41234,
};

let root: HTMLDivElement;
let shell: FakeShell | null;

beforeEach(() => {
  // jsdom draws no canvas; the panel then shows its stand-in text.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  shell = null;
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  shell?.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const q = (id: string) => root.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const flush = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const push = (state: ZorneRemoteState) => act(() => dispatchShellEvent({ event: "remote.state", data: state }));

/** A shell whose core answers remote methods from `answer`, recording the calls. */
function shellAnswering(answer: (method: string) => unknown) {
  shell = installFakeShell((posted) => {
    const method = String(posted.message.method);
    try {
      return JSON.stringify({ ok: true, value: answer(method) });
    } catch (error) {
      return JSON.stringify({ ok: false, error: { code: "failed", message: (error as Error).message } });
    }
  });
  return () => shell!.posted.map((p) => p.message.method);
}

test("the panel follows every status with its texts and shows the controller address while active", async () => {
  const calls = shellAnswering(() => ({ status: "idle" }));
  act(() => render(<RemoteButton />, root));
  await flush();
  expect(q("remote-button")?.title).toBe(REMOTE_BUTTON_TITLE);
  act(() => q("remote-button")!.click());

  const cases: { state: ZorneRemoteState; badge: string; footer: string; action: string; live: boolean }[] = [
    { state: { status: "idle" }, badge: "Off", footer: "Server is off", action: "Start pairing", live: false },
    { state: { status: "starting" }, badge: "Starting…", footer: "Server running on your LAN", action: "Turn off", live: false },
    { state: { status: "awaiting-pair", server: SERVER }, badge: "Waiting for phone", footer: "Server running on your LAN", action: "Turn off", live: true },
    { state: { status: "connecting", server: SERVER }, badge: "Connecting", footer: "Server running on your LAN", action: "Turn off", live: true },
    { state: { status: "connected", server: SERVER }, badge: "Connected", footer: "Server running on your LAN", action: "Turn off", live: true },
    { state: { status: "error", server: SERVER, error: "bind failed: Address in use" }, badge: "Error — bind failed: Address in use", footer: "Server is off", action: "Start pairing", live: false },
    { state: { status: "idle", server: SERVER, error: "old" }, badge: "Off", footer: "Server is off", action: "Start pairing", live: false },
  ];
  for (const c of cases) {
    push(c.state);
    expect(q("remote-badge")?.textContent, c.state.status).toBe(c.badge);
    expect(q("remote-footer")?.textContent, c.state.status).toBe(c.footer);
    expect(q("remote-action")?.textContent, c.state.status).toBe(c.action);
    expect((q("remote-action") as HTMLButtonElement).disabled, c.state.status).toBe(c.state.status === "starting");
    expect(q("remote-live") !== null, c.state.status).toBe(c.live);
    expect(root.textContent?.includes(INACTIVE_NOTE), c.state.status).toBe(c.state.status === "idle" || c.state.status === "error");
    if (c.live) {
      expect(q("remote-url")?.textContent).toBe(SERVER.controller_url);
      expect(q("remote-lan")?.textContent).toBe("LAN 192.168.1.20:41234");
      expect(root.textContent).toContain("Scan with phone camera");
      expect(root.textContent).toContain(ACTIVE_NOTE);
      // jsdom has no 2D canvas: the stand-in text is shown in its place.
      expect(q("remote-qr-failed")?.textContent).toBe(QR_FAILED_TEXT);
    }
  }
  expect(calls().filter((m) => m !== "remote.addresses")).toEqual(["remote.getState", "remote.settings.get"]);
});

test("the panel's words follow the STUN setting, which is off until the user names a server", async () => {
  let stored = "stun.example.net";
  const calls = shellAnswering((method) => {
    if (method === "remote.settings.set") {
      const params = shell!.posted.at(-1)!.message.params as { stunHost: string };
      if (params.stunHost.includes(":")) throw new Error("The STUN server must be a host name");
      stored = params.stunHost;
      return { stunHost: stored };
    }
    return method === "remote.settings.get" ? { stunHost: stored } : { status: "idle" };
  });
  act(() => render(<RemoteButton />, root));
  await flush();
  act(() => q("remote-button")!.click());
  await flush();
  const field = () => q("remote-stun") as HTMLInputElement;
  const edit = (value: string) => {
    act(() => {
      field().value = value;
      field().dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => void field().dispatchEvent(new Event("blur")));
  };
  expect(field().value).toBe("stun.example.net");
  expect(q("remote-inactive")?.textContent).toContain("STUN server stun.example.net");
  expect(q("remote-inactive")?.textContent).not.toContain("no internet required");

  edit("stun.example.net:3478");
  await flush();
  expect(q("remote-footer")?.textContent).toBe("The STUN server must be a host name");
  expect(q("remote-inactive")?.textContent).toContain("stun.example.net");

  edit("");
  await flush();
  expect(stored).toBe("");
  expect(q("remote-inactive")?.textContent).toBe(INACTIVE_NOTE);
  expect(calls().filter((m) => m === "remote.settings.set").length).toBe(2);
});

test("the user picks which address the QR code carries, and a VPN's address comes with a warning", async () => {
  const vpnServer = { ...SERVER, lan_ip: "10.8.0.2", controller_url: SERVER.controller_url.replace("192.168.1.20", "10.8.0.2") };
  const addresses = [
    { address: "10.8.0.2", interface: "tun0", defaultRoute: true, vpn: true },
    { address: "192.168.1.20", interface: "wlan0", defaultRoute: false, vpn: false },
  ];
  const calls = shellAnswering((method) => {
    if (method === "remote.addresses") return { addresses, chosen: "10.8.0.2" };
    if (method === "remote.useAddress") return { status: "awaiting-pair", server: SERVER };
    return method === "remote.getState" ? { status: "awaiting-pair", server: vpnServer } : {};
  });
  act(() => render(<RemoteButton />, root));
  await flush();
  act(() => q("remote-button")!.click());
  await flush();
  const picker = q("remote-address") as HTMLSelectElement;
  expect(Array.from(picker.options, (option) => option.textContent)).toEqual(["10.8.0.2 — tun0 (VPN)", "192.168.1.20 — wlan0"]);
  expect(picker.value).toBe("10.8.0.2");
  expect(q("remote-vpn-warning")?.textContent).toContain("VPN (tun0)");

  act(() => {
    picker.value = "192.168.1.20";
    picker.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await flush();
  expect(shell!.posted.find((p) => p.message.method === "remote.useAddress")?.message.params).toEqual({ address: "192.168.1.20" });
  push({ status: "awaiting-pair", server: SERVER });
  expect(q("remote-url")?.textContent).toBe(SERVER.controller_url);
  expect(q("remote-vpn-warning")).toBeNull();
  expect(calls().filter((m) => m === "remote.addresses").length).toBe(1);
});

test("start and stop call the core; turning off a paired phone needs a second press within three seconds", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const calls = shellAnswering((method) => {
    if (method === "remote.start") throw new Error("bind failed: Permission denied");
    return { status: "idle" };
  });
  act(() => render(<RemoteButton />, root));
  await flush();
  act(() => q("remote-button")!.click());

  act(() => q("remote-action")!.click());
  await flush();
  expect(q("remote-footer")?.textContent).toBe("bind failed: Permission denied");

  push({ status: "connected", server: SERVER });
  act(() => q("remote-action")!.click());
  expect(q("remote-action")?.textContent).toBe("Disconnect phone?");
  act(() => {
    vi.advanceTimersByTime(3000);
  });
  expect(q("remote-action")?.textContent).toBe("Turn off");
  expect(calls().filter((m) => m === "remote.stop")).toEqual([]);

  act(() => q("remote-action")!.click());
  act(() => q("remote-action")!.click());
  await flush();
  expect(calls().filter((m) => m !== "remote.settings.get" && m !== "remote.addresses")).toEqual(["remote.getState", "remote.start", "remote.stop"]);
  expect(q("remote-footer")?.textContent).toBe("Server running on your LAN");

  // Waiting for a phone, one press turns it off.
  push({ status: "awaiting-pair", server: SERVER });
  act(() => q("remote-action")!.click());
  await flush();
  expect(calls().filter((m) => m === "remote.stop").length).toBe(2);
});

test("Escape or a press on the backdrop closes the panel without stopping the remote", async () => {
  const calls = shellAnswering(() => ({ status: "connected", server: SERVER }));
  act(() => render(<RemoteButton />, root));
  await flush();
  expect(q("remote-dot")).not.toBeNull();
  act(() => q("remote-button")!.click());
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(q("remote-backdrop")).toBeNull();
  act(() => q("remote-button")!.click());
  act(() => void q("remote-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  expect(q("remote-backdrop")).toBeNull();
  expect(calls().filter((m) => m !== "remote.settings.get" && m !== "remote.addresses")).toEqual(["remote.getState"]);
});
