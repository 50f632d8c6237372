import { describe, expect, test } from "vitest";
import { countWords, cutPrompt, escapeHtml, inferZorneMode, scoutIntent, wordCountText } from "./composerText";

describe("composer texts", () => {
  test.each([
    ["", "Composer mode", "GENERAL"],
    ["   ", "Composer mode", "GENERAL"],
    ["Write 3 variants of the landing copy", "Creative zorne", "CREATIVE"],
    ["Delete the cache", "Creative zorne", "DESTRUCTIVE"],
    ["generate 12 logos", "Creative zorne", "CREATIVE"],
    ["Research how does caching work", "Research zorne", "RESEARCH"],
    ["Summarize the report", "Research zorne", "RESEARCH"],
    ["Fix the login script", "Code zorne", "CODE"],
    ["Refactor the parser", "Code zorne", "CODE"],
    ["Outline the launch", "Architect zorne", "ARCHITECT"],
    ["A design system for the app", "Architect zorne", "CREATIVE"],
    ["prefix the names", "Creative zorne", "GENERAL"],
    ["Run agents in parallel", "Creative zorne", "ZORNE"],
    ["hello there", "Creative zorne", "GENERAL"],
  ])("%j reads as %s with the Scout label %s", (prompt, mode, label) => {
    expect(inferZorneMode(prompt)).toBe(mode);
    expect(scoutIntent(prompt).label).toBe(label);
  });

  test("Scout colours follow the intent", () => {
    expect(scoutIntent("delete it").colour).toBe("#EF4444");
    expect(scoutIntent("nothing here").colour).toBe("#94A3B8");
  });

  test.each([
    ["", 0, "0 words"],
    ["one", 1, "1 word"],
    ["  two\n words\t", 2, "2 words"],
  ])("%j has %i words", (prompt, count, text) => {
    expect(countWords(prompt)).toBe(count);
    expect(wordCountText(count)).toBe(text);
  });

  test("a long prompt is cut to 219 characters and an ellipsis", () => {
    expect(cutPrompt("a".repeat(220))).toBe("a".repeat(220));
    expect(cutPrompt("a".repeat(221))).toBe("a".repeat(219) + "…");
  });

  test("markup characters are escaped", () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  });
});
