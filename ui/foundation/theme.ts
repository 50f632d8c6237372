import type { Theme } from "./types";

/** Key of the stored theme choice. */
export const APP_THEME_KEY = "app-theme";

function asTheme(value: unknown): Theme | null {
  return value === "dark" || value === "light" ? value : null;
}

/**
 * The theme to paint first: the shell's injected choice (or, in a plain
 * browser, the stored one), else the system preference. Throws when storage
 * or media queries fail.
 */
export function resolveBootTheme(win: Window): Theme {
  const boot = win.__zornesBoot;
  const chosen = boot !== undefined ? asTheme(boot.theme) : asTheme(win.localStorage.getItem(APP_THEME_KEY));
  if (chosen) return chosen;
  if (typeof win.matchMedia === "function" && win.matchMedia("(prefers-color-scheme: dark)").matches) return "dark";
  return "light";
}

/** Sets `data-theme` on the root element before the first paint; any failure gives "light". */
export function applyBootTheme(win: Window): void {
  const root = win.document.documentElement;
  try {
    root.setAttribute("data-theme", resolveBootTheme(win));
  } catch {
    root.setAttribute("data-theme", "light");
  }
}
