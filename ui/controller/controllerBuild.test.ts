// @vitest-environment node
import path from "node:path";
import { JSDOM } from "jsdom";
import { beforeAll, describe, expect, test } from "vitest";

type BuildControllerPage = () => Promise<string>;
const BUILD_SCRIPT = path.resolve(__dirname, "../../scripts/build-controller.mjs");
let buildControllerPage: BuildControllerPage;
let html: string;

beforeAll(async () => {
  ({ buildControllerPage } = (await import(BUILD_SCRIPT)) as { buildControllerPage: BuildControllerPage });
  html = await buildControllerPage();
}, 60_000);

describe("controller page build", () => {
  test("is one self-contained document: nothing else is loaded", () => {
    const doc = new JSDOM(html).window.document;
    expect(doc.title).toBe("Kestrivel Zornes · Remote");
    expect(doc.querySelectorAll("[src], [href], link, iframe, object, embed").length).toBe(0);
    expect(html).not.toMatch(/\{\{[a-z-]+\}\}/);
    expect(html).not.toMatch(/@import|url\((?!["']?data:)/);
    const scripts = Array.from(doc.querySelectorAll("script"));
    expect(scripts).toHaveLength(1);
    expect(scripts[0]!.textContent!.length).toBeGreaterThan(1000);
    expect(doc.querySelector("style")!.textContent).toContain(".pill.connected");
  });

  test("names no STUN server of its own (the desktop's offer does), the same bytes each time", async () => {
    expect(html).not.toMatch(/stun\.[a-z0-9-]+\.[a-z]/i);
    expect(await buildControllerPage()).toBe(html);
  });
});
