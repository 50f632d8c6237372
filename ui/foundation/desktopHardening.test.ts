import { describe, expect, test } from "vitest";
import { installDesktopHardening, isDevToolsShortcut } from "./desktopHardening";

const keyCases: [string, { shift?: boolean; ctrl?: boolean; meta?: boolean }, boolean][] = [
  ["F12", {}, true],
  ["I", { shift: true, ctrl: true }, true],
  ["i", { shift: true, ctrl: true }, true],
  ["J", { shift: true, meta: true }, true],
  ["c", { shift: true, ctrl: true }, true],
  ["i", { ctrl: true }, false],
  ["I", { shift: true }, false],
  ["K", { shift: true, ctrl: true }, false],
  ["F11", {}, false],
];

describe("isDevToolsShortcut", () => {
  test.each(keyCases)("%s %o -> %s", (key, mods, expected) => {
    expect(isDevToolsShortcut({ key, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta })).toBe(expected);
  });
});

describe("installDesktopHardening", () => {
  test("cancels the context menu and the shortcuts, not other keys", () => {
    const target = document.createElement("div");
    document.body.append(target);
    installDesktopHardening(target);
    const fire = (event: Event) => {
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(fire(new MouseEvent("contextmenu", { cancelable: true }))).toBe(true);
    expect(fire(new KeyboardEvent("keydown", { key: "I", shiftKey: true, ctrlKey: true, cancelable: true }))).toBe(true);
    expect(fire(new KeyboardEvent("keydown", { key: "i", ctrlKey: true, cancelable: true }))).toBe(false);
  });
});
