import { expect, test } from "vitest";
import { findProducedFiles, formatFileSize } from "./producedFiles";
import { renderMarkdown } from "./markdownRender";

const STORED = "zornes://files/" + "0123456789abcdef".repeat(2);

function rendered(markdown: string): HTMLDivElement {
  const holder = document.createElement("div");
  holder.innerHTML = renderMarkdown(markdown);
  return holder;
}

test.each([
  ["https", "![pixel](https://tracker.example/p.png?u=1)", "Image not loaded: pixel — https://tracker.example/p.png?u=1"],
  ["a protocol-relative address", "![](//tracker.example/p.png)", "Image not loaded: //tracker.example/p.png"],
  ["plain http", "![logo](http://example.org/logo.png)", "Image not loaded: logo — http://example.org/logo.png"],
  ["an svg data URL", "![drawing](data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=)", "Image not loaded: drawing — inline image/svg+xml"],
])("an image from %s is not fetched: where it is from is shown instead", (_, markdown, text) => {
  const holder = rendered(markdown);
  expect(holder.querySelector("img")).toBeNull();
  expect(holder.textContent!.trim()).toBe(text);
});

test("a produced file's image shows, and inline PNG data too", () => {
  const holder = rendered(`![chart.png](${STORED})\n\n![dot](data:image/png;base64,iVBORw0KGgo=)`);
  expect([...holder.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([STORED, "data:image/png;base64,iVBORw0KGgo="]);
});

test.each([
  ["a stored file", `[Download document.pdf](${STORED})`, STORED],
  ["an old data link", "[Download document.pdf](data:application/pdf;base64,JVBERi0xLjcK)", "data:application/pdf;base64,JVBERi0xLjcK"],
])("a link to %s is a save target the page cannot follow, with its bytes off screen", (_, markdown, address) => {
  const holder = rendered(markdown);
  const link = holder.querySelector("a")!;
  expect(link.hasAttribute("href")).toBe(false);
  expect(link.getAttribute("data-produced-file")).toBe(address);
  expect(holder.textContent!.trim()).toBe("Download document.pdf");
});

test.each([
  ["the app's own page", "[home](zornes://app/index.html)"],
  ["a script", "[x](javascript:alert(1))"],
  ["a blob", "[x](blob:zornes://app/123)"],
])("a link to %s is never followed", (_, markdown) => {
  const holder = rendered(markdown);
  expect(holder.querySelector("a[href]")).toBeNull();
});

test("an outside link stays a link", () => {
  expect(rendered("[docs](https://example.org/a)").querySelector("a")!.getAttribute("href")).toBe("https://example.org/a");
});

test("produced files are found once each, by name, with escaped names restored", () => {
  const files = findProducedFiles(
    [`- [Download x\\]\\(y\\).pdf](${STORED})`, `  ![x](${STORED})`, "- [Download a.txt](data:text/plain;base64,aGk=)", "- [site](https://example.org)", "- lost.pdf (could not be saved)"].join("\n"),
  );
  expect(files).toEqual([
    { name: "x](y).pdf", address: STORED, shownAsImage: true },
    { name: "a.txt", address: "data:text/plain;base64,aGk=", shownAsImage: false, mimeType: "text/plain", size: 2 },
  ]);
});

test.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1_572_864, "1.5 MB"],
])("%i bytes read as %s", (bytes, text) => {
  expect(formatFileSize(bytes)).toBe(text);
});
