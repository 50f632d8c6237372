import { APP_THEME_KEY } from "../foundation/theme";
import type { Theme } from "../foundation/types";
import { kvSet } from "./runsClient";
import type { Screen } from "./screen";

/** Sets the theme on the document and stores it under "app-theme". */
export function setTheme(screen: Screen, theme: Theme): void {
  screen.theme.value = theme;
  document.documentElement.setAttribute("data-theme", theme);
  kvSet(APP_THEME_KEY, theme).catch((error) => console.error("[App] storing the theme failed", error));
}

export function toggleTheme(screen: Screen): void {
  setTheme(screen, screen.theme.value === "dark" ? "light" : "dark");
}

/** The theme the document was painted with. */
export function documentTheme(): Theme {
  return document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}
