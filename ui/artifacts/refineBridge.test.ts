import { afterEach, expect, test, vi } from "vitest";
import { elementSelector, parseFrameMessage, previewDocument } from "./refineBridge";

const NONCE = "00ff00ff00ff00ff00ff00ff00ff00ff";

afterEach(() => {
  document.body.innerHTML = "";
  const flags = window as unknown as Record<string, unknown>;
  delete flags.__KZ_BRIDGE_INSTALLED__;
  delete flags.__REFINE_MODE__;
});

test("an element is addressed by its id, as the body, or by nth-of-type steps below the root", () => {
  document.body.innerHTML = `<section><p>a</p><div></div><p>b</p></section><p id="hero">h</p>`;
  const cases: Array<[Element, string]> = [
    [document.getElementById("hero")!, "#hero"],
    [document.body, "body"],
    [document.querySelectorAll("section p")[1]!, "body:nth-of-type(1) > section:nth-of-type(1) > p:nth-of-type(2)"],
    [document.querySelector("section div")!, "body:nth-of-type(1) > section:nth-of-type(1) > div:nth-of-type(1)"],
  ];
  for (const [element, selector] of cases) {
    expect(elementSelector(element)).toBe(selector);
    expect(document.querySelector(selector)).toBe(element);
  }
});

test("the script goes before the first closing body tag, or at the end without one", () => {
  const withBody = previewDocument("<html><body><p>x</p></body></html>", NONCE);
  expect(withBody.startsWith("<html><body><p>x</p><script>")).toBe(true);
  expect(withBody.endsWith("</script></body></html>")).toBe(true);
  expect(withBody).toContain(JSON.stringify(NONCE));
  const bare = previewDocument("<p>y</p>", NONCE);
  expect(bare.startsWith("<p>y</p><script>")).toBe(true);
  expect(bare.endsWith("</script>")).toBe(true);
});

test("only well-formed messages with this opening's nonce are taken", () => {
  const good = { type: "ELEMENT_SELECTED", selector: "#a", outerHTML: "<a></a>", nonce: NONCE };
  const cases: Array<[unknown, unknown]> = [
    [good, { type: "ELEMENT_SELECTED", selector: "#a", outerHTML: "<a></a>" }],
    [{ type: "BRIDGE_READY", nonce: NONCE }, { type: "BRIDGE_READY" }],
    [{ ...good, nonce: "other" }, null],
    [{ type: "BRIDGE_READY" }, null],
    [{ ...good, selector: 5 }, null],
    [{ ...good, selector: "" }, null],
    [{ ...good, outerHTML: undefined }, null],
    [{ ...good, selector: "x".repeat(5000) }, null],
    [{ ...good, type: "SET_REFINE_MODE" }, null],
    ["ELEMENT_SELECTED", null],
    [null, null],
  ];
  for (const [data, parsed] of cases) expect(parseFrameMessage(data, NONCE)).toEqual(parsed);
});

function installBridge() {
  const html = previewDocument("<body></body>", NONCE);
  const script = html.slice(html.indexOf("<script>") + 8, html.indexOf("</script>"));
  window.eval(script);
}

function setRefineMode(enabled: boolean) {
  window.dispatchEvent(new MessageEvent("message", { data: { type: "SET_REFINE_MODE", enabled }, source: window }));
}

test("in refine mode a click selects the element and never reaches the page; outside it the page handles it", () => {
  document.body.innerHTML = `<main><a id="go" href="#elsewhere">link</a><p>one</p><p>two</p></main>`;
  const posted = vi.spyOn(window, "postMessage").mockImplementation(() => {});
  const pageClicks = vi.fn();
  document.getElementById("go")!.addEventListener("click", pageClicks);
  installBridge();
  installBridge();
  expect(posted.mock.calls.filter(([data]) => (data as { type: string }).type === "BRIDGE_READY")).toHaveLength(1);

  setRefineMode(true);
  const click = new MouseEvent("click", { bubbles: true, cancelable: true });
  document.getElementById("go")!.dispatchEvent(click);
  expect(click.defaultPrevented).toBe(true);
  expect(pageClicks).not.toHaveBeenCalled();
  document.querySelectorAll("p")[1]!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  const selections = posted.mock.calls.map(([data]) => data).filter((data) => (data as { type: string }).type === "ELEMENT_SELECTED");
  expect(selections.map((data) => parseFrameMessage(data, NONCE))).toEqual([
    { type: "ELEMENT_SELECTED", selector: "#go", outerHTML: '<a id="go" href="#elsewhere">link</a>' },
    { type: "ELEMENT_SELECTED", selector: "body:nth-of-type(1) > main:nth-of-type(1) > p:nth-of-type(2)", outerHTML: "<p>two</p>" },
  ]);

  setRefineMode(false);
  const plain = new MouseEvent("click", { bubbles: true, cancelable: true });
  document.getElementById("go")!.dispatchEvent(plain);
  expect(pageClicks).toHaveBeenCalledTimes(1);
  expect(posted.mock.calls.filter(([data]) => (data as { type: string }).type === "ELEMENT_SELECTED")).toHaveLength(2);
});

test("a message from anywhere but the parent does not switch refine mode", () => {
  document.body.innerHTML = `<p>x</p>`;
  const posted = vi.spyOn(window, "postMessage").mockImplementation(() => {});
  installBridge();
  window.dispatchEvent(new MessageEvent("message", { data: { type: "SET_REFINE_MODE", enabled: true }, source: null }));
  document.querySelector("p")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  expect(posted.mock.calls.some(([data]) => (data as { type: string }).type === "ELEMENT_SELECTED")).toBe(false);
});
