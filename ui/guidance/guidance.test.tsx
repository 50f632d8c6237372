import { options, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { GuidancePage } from "./GuidancePage";
import { GuidanceStore, parseGuidanceState } from "./guidanceStore";
import { chooseTip, GuidanceTips } from "./GuidanceTips";
import { placeTip } from "./tipPlacement";
import { WelcomeTour } from "./WelcomeTour";
import { activeGuidanceScreens } from "./Onboarding";
import { createScreen } from "../app/screen";
import { scheduleEditor, scheduleListOpen } from "../schedules/scheduleViews";

let root: HTMLDivElement;
let written: string[];
let refuse: boolean;

const makeStore = () =>
  new GuidanceStore(
    (text) => {
      if (refuse) return Promise.reject(new Error("storage refused"));
      written.push(text);
      return Promise.resolve();
    },
    () => 1000,
  );

beforeEach(() => {
  written = [];
  refuse = false;
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

async function settle() {
  for (let i = 0; i < 4; i++) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
}

const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const shownTip = () => root.querySelector("[data-tip]")?.getAttribute("data-tip") ?? null;

test("a stored state reads leniently; anything damaged gives the defaults", () => {
  const defaults = { enabled: true, seen: {}, dismissed: {} };
  const cases: [string | null, object][] = [
    [null, defaults],
    ["not json", defaults],
    ["[1]", defaults],
    ['{"enabled":"no","seen":[],"dismissed":5}', defaults],
    ['{"enabled":false,"seen":{"first_launch":5},"dismissed":{}}', { enabled: false, seen: { first_launch: 5 }, dismissed: {} }],
  ];
  for (const [text, state] of cases) expect(parseGuidanceState(text)).toEqual(state);
});

test("the store records seen and dismissed tips, resets, and stores the whole state each time", () => {
  const store = makeStore();
  let heard = 0;
  store.subscribe(() => heard++);
  store.subscribe(() => {
    throw new Error("a broken listener");
  });
  expect(store.shouldShow("first_launch")).toBe(true);
  store.markSeen("first_launch");
  store.dismiss("dag_view_first_open");
  expect(store.snapshot()).toEqual({ enabled: true, seen: { first_launch: 1000, dag_view_first_open: 1000 }, dismissed: { dag_view_first_open: 1000 } });
  expect(store.shouldShow("first_launch")).toBe(false);
  store.setEnabled(false);
  expect(store.shouldShow("settings_first_open")).toBe(false);
  store.resetAll();
  expect(store.snapshot()).toEqual({ enabled: false, seen: {}, dismissed: {} });
  expect(JSON.parse(written.at(-1)!)).toEqual({ enabled: false, seen: {}, dismissed: {} });
  expect(heard).toBe(4);
});

test("the first reached tip not yet seen is shown; acknowledging it brings the next", async () => {
  const store = makeStore();
  expect(chooseTip(["cloud_models_first_open", "first_launch"], store)?.id).toBe("cloud_models_first_open");
  const target = document.createElement("div");
  target.setAttribute("data-guidance", "dag-toggle");
  document.body.append(target);
  act(() => render(<GuidanceTips activeScreens={["dag_view_first_open", "first_launch"]} store={store} />, root));
  await settle();
  expect(shownTip()).toBe("dag_view_first_open");
  expect(root.querySelector("[data-tip]")!.getAttribute("data-placement")).toBe("anchored");
  await act(async () => button("Got it").click());
  await settle();
  expect(shownTip()).toBe("first_launch");
  await act(async () => button("Don't show tips").click());
  await settle();
  expect(shownTip()).toBeNull();
  expect(store.isEnabled()).toBe(false);
  target.remove();
});

test("a change in the page moves the card after its target within 500 ms, a page at rest checks nothing, and the card is drawn again only when it moved", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  try {
    const target = document.createElement("div");
    target.setAttribute("data-guidance", "dag-toggle");
    let at = { left: 100, top: 50, width: 80, height: 20 };
    let measured = 0;
    target.getBoundingClientRect = () => {
      measured++;
      return { ...at, right: at.left + at.width, bottom: at.top + at.height, x: at.left, y: at.top, toJSON: () => at };
    };
    document.body.append(target);
    act(() => render(<GuidanceTips activeScreens={["dag_view_first_open"]} store={makeStore()} />, root));
    await act(async () => void vi.advanceTimersByTime(500));
    const card = root.querySelector<HTMLElement>("[data-tip]")!;
    expect([card.style.left, card.style.top]).toEqual(["100px", "82px"]);
    let cardRenders = 0;
    const diffed = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.type === "function" && vnode.type.name === "TipCard") cardRenders++;
      diffed?.(vnode);
    };
    const pageChanges = async () => {
      await act(async () => void document.body.append(document.createElement("span")));
    };
    try {
      await act(async () => void vi.advanceTimersByTime(5000));
      const before = measured;
      await act(async () => void vi.advanceTimersByTime(10_000));
      expect(measured).toBe(before);

      await pageChanges();
      await act(async () => void vi.advanceTimersByTime(500));
      expect(measured).toBe(before + 1);
      expect(cardRenders).toBe(0);

      at = { ...at, left: 140, top: 90 };
      await pageChanges();
      await act(async () => void vi.advanceTimersByTime(499));
      expect(card.style.left).toBe("100px");
      await act(async () => void vi.advanceTimersByTime(1));
      expect([card.style.left, card.style.top]).toEqual(["140px", "122px"]);
      expect(cardRenders).toBe(1);
    } finally {
      options.diffed = diffed;
      target.remove();
    }
  } finally {
    vi.useRealTimers();
  }
});

test("with the settings open the routing tip floats; Escape hides it without recording it", async () => {
  const store = makeStore();
  act(() => render(<GuidanceTips activeScreens={["cloud_models_first_open", "first_launch"]} store={store} />, root));
  await settle();
  expect(shownTip()).toBe("cloud_models_first_open");
  expect(root.querySelector("[data-tip]")!.getAttribute("data-placement")).toBe("floating");
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  await settle();
  expect(shownTip()).toBe("first_launch");
  expect(store.snapshot().seen).toEqual({});
});

test("an acknowledgement that cannot be stored leaves the tip on screen", async () => {
  const store = makeStore();
  refuse = true;
  act(() => render(<GuidanceTips activeScreens={["first_launch"]} store={store} />, root));
  await settle();
  await act(async () => button("Got it").click());
  await settle();
  expect(shownTip()).toBe("first_launch");
});

test("Reset on the guidance page brings first_launch back at once", async () => {
  const store = makeStore();
  act(() =>
    render(
      <>
        <GuidancePage store={store} />
        <GuidanceTips activeScreens={["first_launch"]} store={store} />
      </>,
      root,
    ),
  );
  await settle();
  expect(root.querySelector('[data-testid="seen-count"]')!.textContent).toBe("No tips have fired yet, so there's nothing to reset.");
  expect(button("Reset").disabled).toBe(true);
  await act(async () => button("Got it").click());
  await settle();
  expect(shownTip()).toBeNull();
  expect(root.querySelector('[data-testid="seen-count"]')!.textContent).toBe("You've already seen 1 tip. Reset to play them again.");
  await act(async () => button("Reset").click());
  await settle();
  expect(shownTip()).toBe("first_launch");
});

test("the tour steps forward and back, and Escape on its first step skips it", async () => {
  const ended: string[] = [];
  act(() => render(<WelcomeTour onComplete={() => ended.push("complete")} onSkip={() => ended.push("skip")} />, root));
  await settle();
  expect(root.querySelector('[data-testid="tour-step"]')!.textContent).toBe("Step 1 of 4");
  expect(button("Back")).toBeUndefined();
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(ended).toEqual(["skip"]);

  for (let i = 0; i < 3; i++) await act(async () => button("Continue").click());
  expect(root.querySelector('[data-testid="tour-step"]')!.textContent).toBe("Step 4 of 4");
  expect(root.querySelector('[role="progressbar"]')!.getAttribute("aria-valuenow")).toBe("75");
  await act(async () => button("Back").click());
  expect(root.querySelector("[data-step]")!.getAttribute("data-step")).toBe("dag");
  await act(async () => button("Continue").click());
  await act(async () => button("Get Started").click());
  expect(ended).toEqual(["skip", "complete"]);
});

test("the open schedule editor and list are reported first, in the main screen's order", () => {
  const screen = createScreen();
  screen.settingsOpen.value = true;
  scheduleListOpen.value = true;
  scheduleEditor.value = { seed: { runId: "r", prompt: "p", name: "n" } };
  try {
    expect(activeGuidanceScreens(screen)).toEqual(["schedule_first_open", "scheduled_runs_view", "cloud_models_first_open", "first_launch"]);
    scheduleEditor.value = null;
    expect(activeGuidanceScreens(screen)).toEqual(["scheduled_runs_view", "cloud_models_first_open", "first_launch"]);
  } finally {
    scheduleEditor.value = null;
    scheduleListOpen.value = false;
  }
});

test("tip placement keeps the card inside the window", () => {
  const cases: [Parameters<typeof placeTip>, ReturnType<typeof placeTip>][] = [
    [[null, 100, 1200, 800], { mode: "floating", right: 24, bottom: 24, width: 340 }],
    [[{ left: 100, top: 100, width: 50, height: 20 }, 100, 1200, 800], { mode: "anchored", left: 100, top: 132, width: 340 }],
    [[{ left: 100, top: 700, width: 50, height: 40 }, 100, 1200, 800], { mode: "anchored", left: 100, top: 588, width: 340 }],
    [[{ left: 1000, top: 100, width: 50, height: 20 }, 100, 1200, 800], { mode: "anchored", left: 844, top: 132, width: 340 }],
    [[{ left: 0, top: 100, width: 50, height: 20 }, 100, 300, 800], { mode: "anchored", left: 16, top: 132, width: 268 }],
  ];
  for (const [args, placement] of cases) expect(placeTip(...args)).toEqual(placement);
});
