import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../ui/foundation/testing/fakeShell";
import { startIntro, type Intro } from "./intro";
import { AUTO_REDIRECT_MS, NEXT_URL, PREVIEW_NAVIGATE_MS } from "./network";

interface Timer {
  callback: () => void;
  ms: number;
}

let shell: FakeShell | undefined;
let timers: Timer[];
let navigate: ReturnType<typeof vi.fn>;

beforeEach(() => {
  document.body.className = "";
  document.body.innerHTML =
    '<canvas id="intro-canvas"></canvas><button id="skip-intro" class="skip-intro" aria-label="Skip intro">Skip intro →</button>';
  timers = [];
  navigate = vi.fn();
});
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

function start(preview: boolean): Intro {
  return startIntro({
    preview,
    now: () => 0,
    random: () => 0.5,
    setTimer: (callback, ms) => void timers.push({ callback, ms }),
    requestFrame: () => {},
    navigate,
  });
}

function fireTimer(ms: number): void {
  for (const timer of timers.filter((t) => t.ms === ms)) timer.callback();
}

function press(key: string): boolean {
  const event = new KeyboardEvent("keydown", { key, cancelable: true, bubbles: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

const skip = () => document.getElementById("skip-intro")!.click();
const clickPage = () => document.body.click();

const endings: [string, () => void][] = [
  ["the timer", () => fireTimer(AUTO_REDIRECT_MS)],
  ["the skip button", skip],
  ["a click on the page", clickPage],
  ["Escape", () => press("Escape")],
  ["Enter", () => press("Enter")],
  ["Space", () => press(" ")],
];

describe("desktop intro", () => {
  const finishedCalls = () => shell!.posted.filter((p) => p.message["cmd"] === "intro_finished").length;

  test.each(endings)("%s ends the intro, and everything after it does nothing", async (_, end) => {
    shell = installFakeShell(() => '{"ok":true,"value":null}');
    const intro = start(false);
    end();
    for (const [, other] of endings) other();
    await Promise.resolve();
    expect(intro.navigated).toBe(true);
    expect(document.body.classList.contains("intro-exit")).toBe(true);
    expect(finishedCalls()).toBe(1);
    expect(shell.posted[0]!.message).toEqual({ secret: "launch-secret", cmd: "intro_finished", args: {} });
  });

  test("a letter key does nothing; an ending key is cancelled; keys after the end pass", () => {
    shell = installFakeShell(() => '{"ok":true,"value":null}');
    const intro = start(false);
    expect(press("a")).toBe(false);
    expect(intro.navigated).toBe(false);
    expect(press(" ")).toBe(true);
    expect(intro.navigated).toBe(true);
    expect(press("Enter")).toBe(false);
  });

  test("the skip button's click does not travel to the page", () => {
    shell = installFakeShell(() => '{"ok":true,"value":null}');
    const pageClicks = vi.fn();
    document.addEventListener("click", pageClicks);
    start(false);
    skip();
    document.removeEventListener("click", pageClicks);
    expect(pageClicks).not.toHaveBeenCalled();
  });

  test("a failing intro_finished is logged and nothing else happens", async () => {
    shell = installFakeShell(() => '{"ok":false,"error":"window main missing"}');
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    start(false).go();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("intro_finished failed", "window main missing"));
    expect(navigate).not.toHaveBeenCalled();
  });

  test("without the invoke hook it warns and only fades", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    start(false).go();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(document.body.classList.contains("intro-exit")).toBe(true);
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe("preview intro", () => {
  test("navigates to the application once, after the exit delay", () => {
    shell = installFakeShell(() => '{"ok":true,"value":null}');
    const intro = start(true);
    intro.go();
    intro.go();
    expect(navigate).not.toHaveBeenCalled();
    fireTimer(PREVIEW_NAVIGATE_MS);
    expect(navigate.mock.calls).toEqual([[NEXT_URL]]);
    expect(shell.posted).toEqual([]);
  });
});
