// Inside the desktop shell the page keeps the web view's context menu and
// developer-tools shortcuts away from the user. Cosmetic only: the shell's
// channels are the security boundary.

type ShortcutKeys = Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "metaKey">;

const DEVTOOLS_LETTERS = new Set(["i", "j", "c"]);

/** True for F12 and for Shift with Ctrl or Meta and I, J or C in either case. */
export function isDevToolsShortcut(event: ShortcutKeys): boolean {
  if (event.key === "F12") return true;
  return DEVTOOLS_LETTERS.has(event.key.toLowerCase()) && event.shiftKey && (event.ctrlKey || event.metaKey);
}

/** Suppresses the context menu and the developer-tools shortcuts on `target`. */
export function installDesktopHardening(target: Pick<EventTarget, "addEventListener">): void {
  target.addEventListener("contextmenu", (event) => event.preventDefault(), true);
  target.addEventListener(
    "keydown",
    (event) => {
      if (isDevToolsShortcut(event as KeyboardEvent)) event.preventDefault();
    },
    true,
  );
}
