// @vitest-environment node
import { describe, expect, test } from "vitest";
import { applyBootTheme } from "./theme";
import type { ZornesBoot } from "./types";

interface Case {
  name: string;
  boot?: ZornesBoot;
  stored?: string | null;
  prefersDark?: boolean;
  noMediaQueries?: boolean;
  storageFails?: boolean;
  expected: "dark" | "light";
}

const cases: Case[] = [
  { name: "stored dark", stored: "dark", expected: "dark" },
  { name: "stored light beats a dark system", stored: "light", prefersDark: true, expected: "light" },
  { name: "'Dark' is no choice: a dark system decides", stored: "Dark", prefersDark: true, expected: "dark" },
  { name: "'Dark' is no choice: a light system decides", stored: "Dark", prefersDark: false, expected: "light" },
  { name: "nothing stored, dark system", stored: null, prefersDark: true, expected: "dark" },
  { name: "nothing stored, no media queries", stored: null, noMediaQueries: true, expected: "light" },
  { name: "shell's theme beats the page storage", boot: { theme: "dark" }, stored: "light", expected: "dark" },
  {
    name: "shell without a choice ignores page storage",
    boot: { theme: null },
    stored: "dark",
    prefersDark: false,
    expected: "light",
  },
  { name: "storage unavailable", storageFails: true, prefersDark: true, expected: "light" },
];

describe("applyBootTheme", () => {
  test.each(cases)("$name", (c) => {
    const attributes = new Map<string, string>();
    const win = {
      __zornesBoot: c.boot,
      document: { documentElement: { setAttribute: (name: string, value: string) => attributes.set(name, value) } },
      localStorage: {
        getItem: (key: string) => {
          if (c.storageFails) throw new DOMException("denied", "SecurityError");
          return key === "app-theme" ? (c.stored ?? null) : null;
        },
      },
      matchMedia: c.noMediaQueries
        ? undefined
        : (query: string) => ({ matches: query === "(prefers-color-scheme: dark)" && c.prefersDark === true }),
    } as unknown as Window;
    applyBootTheme(win);
    expect(attributes.get("data-theme")).toBe(c.expected);
  });
});
