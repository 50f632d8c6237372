import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";
import designTokens from "./designTokens.json";

// The design tokens are registered as colours (`bg-paper`, `text-ink`, ...),
// so that a later token class overrides an earlier one of the same utility.
const mergeClasses = extendTailwindMerge({
  extend: { theme: { color: designTokens.map((token) => token.name) } },
});

/** Joins class names (texts, lists, name-to-flag maps); a later utility class overrides an earlier one of its group. */
export function joinClassNames(...parts: ClassValue[]): string {
  return mergeClasses(clsx(parts));
}
