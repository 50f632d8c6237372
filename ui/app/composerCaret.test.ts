import { expect, test } from "vitest";
import { insertAtCaret } from "./composerCaret";

test("an insert goes at the caret of the same text, over its selection, else at the end", () => {
  const cases = [
    { text: "ab cd", caret: { start: 2, end: 2, text: "ab cd" }, want: { text: "ab@x  cd", caret: 5 } },
    { text: "ab cd", caret: { start: 1, end: 4, text: "ab cd" }, want: { text: "a@x d", caret: 4 } },
    { text: "ab cd", caret: { start: 4, end: 1, text: "ab cd" }, want: { text: "a@x d", caret: 4 } },
    // The text changed since the caret was taken: the caret no longer names a place in it.
    { text: "ab cd!", caret: { start: 2, end: 2, text: "ab cd" }, want: { text: "ab cd!@x ", caret: 9 } },
    { text: "ab", caret: null, want: { text: "ab@x ", caret: 5 } },
    { text: "", caret: { start: 0, end: 0, text: "" }, want: { text: "@x ", caret: 3 } },
  ];
  for (const { text, caret, want } of cases) expect(insertAtCaret(text, caret, "@x ")).toEqual(want);
});
