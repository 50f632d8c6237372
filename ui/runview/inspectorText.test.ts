import { expect, test } from "vitest";
import { contentPreview, modeText, routeChanged, stepTime, tokensUsedText, totalTokensText } from "./inspectorText";

test.each([
  [3600, 4000, { text: "3,600 / 4,000 tok (90%)", dot: "red" }],
  [2800, 4000, { text: "2,800 / 4,000 tok (70%)", dot: "amber" }],
  [100, 4000, { text: "100 / 4,000 tok (3%)", dot: "green" }],
  [3600, undefined, { text: "3,600 / — tok", dot: null }],
  [undefined, 4000, { text: "— / 4,000 tok", dot: null }],
  [undefined, undefined, { text: "—", dot: null }],
])("tokens %s of %s", (output, max, expected) => {
  expect(tokensUsedText(output, max, "en-US")).toEqual(expected);
});

test("totals, previews, routes and step times", () => {
  expect(totalTokensText({ totalTokens: 12000 }, "en-US")).toBe("12,000 tok");
  expect(totalTokensText({ inputTokens: 10, outputTokens: 5 }, "en-US")).toBe("15 tok");
  expect(totalTokensText({ inputTokens: 10 }, "en-US")).toBe("—");
  const long = "a".repeat(2000);
  expect(contentPreview(long)).toBe("a".repeat(1500) + "\n…(500 more chars)");
  expect(contentPreview("short")).toBe("short");
  expect(routeChanged("kestrivel/code.fast", "kestrivel/code.fast.auto")).toBe(false);
  expect(routeChanged("kestrivel/code.fast", "kestrivel/code.deep")).toBe(true);
  expect(routeChanged(undefined, "x")).toBe(false);
  expect([modeText("kestrivel/code.fast"), modeText(""), modeText("other")]).toEqual(["code.fast", "—", "other"]);
  expect([stepTime(999), stepTime(1250)]).toEqual(["999ms", "1.3s"]);
});
