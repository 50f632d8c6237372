// @vitest-environment node
// The page is drawn with the fonts it ships and the desktop's own; a symbol
// that only an emoji font has shows as an empty box where there is none, so
// such symbols are drawn as inline SVG instead.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";

const ROOTS = ["ui", "pages"].map((folder) => path.resolve(__dirname, "../..", folder));
const SOURCE = /\.(ts|tsx|html|css)$/;

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const at = path.join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : sources(at);
    return SOURCE.test(entry.name) && !entry.name.includes(".test.") ? [at] : [];
  });
}

/** Characters drawn as emoji by default, pictographs of the supplementary planes, and the emoji selector. */
const NEEDS_EMOJI_FONT = /[\p{Emoji_Presentation}\u{1F000}-\u{1FFFF}\uFE0F]/u;

test("no page source draws a symbol that needs an emoji font", () => {
  const found: string[] = [];
  for (const file of ROOTS.flatMap(sources))
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        for (const char of line)
          if (NEEDS_EMOJI_FONT.test(char))
            found.push(`${path.relative(path.resolve(__dirname, "../.."), file)}:${index + 1} ${char} U+${char.codePointAt(0)!.toString(16).toUpperCase()}`);
      });
  expect(found).toEqual([]);
});
