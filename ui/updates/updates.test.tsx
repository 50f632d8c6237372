import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { dispatchShellEvent } from "../foundation/native";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { UpdateBanner } from "./UpdateBanner";
import { UpdatesPage } from "./UpdatesPage";
import { relativeDay, statusText } from "./updateText";
import { UPDATES_CHANGED, type UpdateCheckState, type UpdatesView } from "./updatesClient";

let root: HTMLDivElement;
let shell: FakeShell;
let view: UpdatesView;

const NOW = Date.parse("2026-06-15T12:00:00Z");
const state = (extra: Partial<UpdateCheckState>): UpdateCheckState => ({
  status: "idle",
  lastCheckedAt: null,
  installedAt: new Date().toISOString(),
  currentVersion: "0.1.15",
  latest: null,
  ...extra,
});
const AVAILABLE = state({
  status: "update_available",
  latest: { lastModified: new Date().toUTCString(), installerUrl: "https://u.example/Installers/kestrivel-zornes-latest.exe", manifestVersion: "0.1.16" },
});

beforeEach(() => {
  view = { state: AVAILABLE, offer: true, host: "u.example", installerUrl: "https://u.example/Installers/kestrivel-zornes-latest.exe" };
  shell = installFakeShell(({ message }) => {
    const method = String(message.method);
    if (method === "updates.defer" || method === "updates.deny") view = { ...view, offer: false };
    if (method === "updates.acknowledge") view = { ...view, offer: false, state: state({ status: "up_to_date" }) };
    if (message.cmd === "shell|open") return JSON.stringify({ ok: true, value: null });
    return JSON.stringify({ ok: true, value: view });
  });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  shell.uninstall();
});

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text || b.title === text) as HTMLButtonElement;
const methods = () => shell.posted.map((p) => p.message.method);
const opened = () => shell.posted.filter((p) => p.message.cmd === "shell|open").map((p) => (p.message.args as { url: string }).url);
const INSTALLER = "https://u.example/Installers/kestrivel-zornes-latest.exe";

test("the banner offers the update and each button does its part", async () => {
  const details: number[] = [];
  for (const [name, method] of [
    ["Later", "updates.defer"],
    ["Don't show again for this build", "updates.deny"],
  ] as const) {
    view = { ...view, offer: true };
    act(() => render(<UpdateBanner key={name} onDetails={() => details.push(1)} />, root));
    await settle();
    const banner = root.querySelector('[data-testid="update-banner"]')!;
    expect(banner.textContent).toContain("Update available");
    expect(banner.textContent).toContain("A newer Kestrivel Zornes build was published on ");
    await act(async () => button(name).click());
    await settle();
    expect(methods().at(-1)).toBe(method);
    expect(root.querySelector('[data-testid="update-banner"]')).toBeNull();
    render(null, root);
  }
  view = { ...view, offer: true };
  act(() => render(<UpdateBanner onDetails={() => details.push(1)} />, root));
  await settle();
  await act(async () => button("Details").click());
  expect(details).toEqual([1]);
});

test("the banner offers the installer through the link opener, never an in-place update", async () => {
  act(() => render(<UpdateBanner onDetails={() => {}} />, root));
  await settle();
  const texts = [...root.querySelectorAll("button")].map((b) => b.textContent);
  expect(texts).not.toContain("Update now");
  await act(async () => button("Download Installer").click());
  await settle();
  expect(opened()).toEqual([INSTALLER]);
  expect(methods()).toContain("updates.acknowledge");
  expect(methods()).not.toContain("updates.install");
  expect(root.querySelector('[data-testid="update-banner"]')).toBeNull();
});

test("the banner stays away without an offer and follows the core's events", async () => {
  view = { ...view, offer: false, state: state({ status: "up_to_date" }) };
  act(() => render(<UpdateBanner onDetails={() => {}} />, root));
  await settle();
  expect(root.querySelector('[data-testid="update-banner"]')).toBeNull();
  await act(async () => dispatchShellEvent({ event: UPDATES_CHANGED, data: { ...view, offer: true, state: AVAILABLE } }));
  await settle();
  expect(root.querySelector('[data-testid="update-banner"]')).not.toBeNull();
  await act(async () => dispatchShellEvent({ event: UPDATES_CHANGED, data: { ...view, offer: false, state: state({ status: "downloading", progress: 0.42 }) } }));
  await settle();
  expect(root.querySelector('[data-testid="update-banner"]')!.textContent).toContain("Downloading update… 42%");
});

test("the updates page offers the installer, not an install this build cannot make", async () => {
  act(() => render(<UpdatesPage />, root));
  await settle();
  const page = () => root.querySelector('[data-testid="updates-page"]')!.textContent!;
  expect(root.querySelector('[data-testid="updates-version"]')!.textContent).toBe("You're on v0.1.15. Installed today.");
  expect(page()).toContain("Update available — a newer build was published today (v0.1.16).");
  expect(page()).toContain("Nothing installs without your confirmation.");
  expect(page()).not.toContain("Download & Install");
  await act(async () => button("Download Installer").click());
  await settle();
  expect(opened()).toEqual([INSTALLER]);
  await act(async () => button("Dismiss").click());
  await settle();
  expect(methods().at(-1)).toBe("updates.acknowledge");
});

test("a build without an update feed says so and offers no check against a host", async () => {
  view = { state: state({ status: "idle", noFeed: true, currentVersion: "V0.1.15" }), offer: false, host: "", installerUrl: "/Installers/x" };
  act(() => render(<UpdatesPage />, root));
  await settle();
  const page = root.querySelector('[data-testid="updates-page"]')!.textContent!;
  expect(root.querySelector('[data-testid="updates-version"]')!.textContent).toBe("You're on v0.1.15. Installed today.");
  expect(root.querySelector('[data-testid="updates-status"]')!.textContent).toBe("This build has no update feed, so it never checks for updates.");
  expect(page).not.toContain("Check your connection");
  expect(page).not.toContain("Updates are checked against");
  expect(button("Check for Updates")).toBeUndefined();
});

test("status lines and relative days", () => {
  const cases: [UpdateCheckState, string | null][] = [
    [state({ status: "checking" }), "Checking u.example…"],
    [state({ status: "up_to_date" }), "Up to date — the hosted installer isn't newer than your install."],
    [state({ status: "error", error: "Connection refused", unreachable: true }), "Couldn't reach u.example: Connection refused. Check your connection and try again."],
    [state({ status: "error", error: "u.example returned 503" }), "The update check failed: u.example returned 503"],
    [state({ status: "error", error: "Installer not found on u.example." }), "The update check failed: Installer not found on u.example."],
    [state({ status: "installing" }), "Verifying and installing — the app will close to finish."],
    [state({ status: "idle" }), null],
    [state({ status: "update_available", latest: { installerUrl: INSTALLER, manifestVersion: "v0.2", lastModified: "2026-06-15T08:00:00Z" } }), "Update available — a newer build was published today (v0.2)."],
    [state({ status: "update_available", latest: { installerUrl: INSTALLER, manifestVersion: "0.1.16", lastModified: "2026-06-15T08:00:00Z" } }), "Update available — a newer build was published today (v0.1.16)."],
    [state({ status: "idle", noFeed: true }), "This build has no update feed, so it never checks for updates."],
  ];
  for (const [s, text] of cases) expect(statusText(s, "u.example", NOW)).toBe(text);
  const days: [string | undefined, string][] = [
    [undefined, "unknown"],
    ["soon", "soon"],
    ["2026-06-15T08:00:00Z", "today"],
    ["2026-06-14T12:00:00Z", "yesterday"],
    ["2026-06-05T12:00:00Z", "10 days ago"],
  ];
  for (const [text, day] of days) expect(relativeDay(text, NOW)).toBe(day);
  expect(relativeDay("2026-01-01T12:00:00Z", NOW)).toBe(new Date("2026-01-01T12:00:00Z").toLocaleDateString());
});
