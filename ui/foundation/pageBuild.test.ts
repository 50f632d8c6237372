// @vitest-environment node
import { mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import designTokens from "./designTokens.json";

type BuildPage = (outdir: string) => Promise<string[]>;

const BUILD_SCRIPT = path.resolve(__dirname, "../../scripts/build-page.mjs");
let work: string;
let outdir: string;
let files: string[];
const read = (relative: string) => readFile(path.join(outdir, relative), "utf8");

beforeAll(async () => {
  const { buildPage } = (await import(BUILD_SCRIPT)) as { buildPage: BuildPage };
  work = await mkdtemp(path.join(tmpdir(), "page-build-"));
  outdir = path.join(work, "a");
  files = await buildPage(outdir);
  await buildPage(path.join(work, "b"));
}, 60_000);
afterAll(() => rm(work, { recursive: true, force: true }));

describe("page build", () => {
  test("writes the three pages, the rules file and assets only, the same bytes every time", async () => {
    expect(files.filter((file) => !file.startsWith("assets/"))).toEqual([".htaccess", "Zornes-intro.html", "index.html", "splash.html"]);
    const listed = (await readdir(outdir, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile())
      .map((entry) => path.relative(outdir, path.join(entry.parentPath, entry.name)))
      .sort();
    expect(listed).toEqual(files);
    const differing = [];
    for (const file of files) {
      const [a, b] = await Promise.all([readFile(path.join(outdir, file)), readFile(path.join(work, "b", file))]);
      if (!a.equals(b)) differing.push(file);
    }
    expect(differing).toEqual([]);
  });

  test("index.html: title, head in order theme script, entry module, style sheet; an empty root", async () => {
    const { document } = new JSDOM(await read("index.html")).window;
    expect(document.title).toBe("Kestrivel Zornes");
    const loaders = [...document.head.querySelectorAll("script, link")];
    expect(loaders.map((node) => node.outerHTML.replace(/>.*<\//s, "></"))).toEqual([
      "<script></script>",
      expect.stringMatching(/^<script type="module" src="assets\/[^"]+\.js"><\/script>$/),
      expect.stringMatching(/^<link rel="stylesheet" href="assets\/[^"]+\.css">$/),
    ]);
    expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');
    const entry = loaders[1]!.getAttribute("src")!;
    const chunks = [...(await read(entry)).matchAll(/import\("\.\/([^"]+)"\)/g)].map((m) => `assets/${m[1]}`);
    expect(chunks.length).toBeGreaterThan(0);
    for (const chunk of chunks) expect(files).toContain(path.posix.normalize(chunk));
  });

  test.each([
    ["dark", "dark"],
    ["Dark", "light"],
  ])("the inline theme script turns a stored %s into data-theme %s", async (stored, expected) => {
    const html = (await read("index.html")).replace(/<script type="module"[^>]*><\/script>/, "");
    const dom = new JSDOM(html, {
      runScripts: "dangerously",
      url: "https://app.test/",
      beforeParse: (window) => window.localStorage.setItem("app-theme", stored),
    });
    expect(dom.window.document.documentElement.getAttribute("data-theme")).toBe(expected);
  });

  test("the style sheet carries both token sets, the body colours and only shipped woff2 fonts", async () => {
    const index = await read("index.html");
    const sheetPath = /href="(assets\/[^"]+\.css)"/.exec(index)![1]!;
    const css = await read(sheetPath);
    const declarations = (selector: string) => {
      const start = css.indexOf(`}${selector}{`) + selector.length + 2;
      return css.slice(start, css.indexOf("}", start)).split(";");
    };
    expect(declarations(":root")).toEqual(designTokens.map((token) => `--${token.name}: ${token.light}`));
    expect(declarations("[data-theme=dark]")).toEqual(designTokens.map((token) => `--${token.name}: ${token.dark}`));
    expect(css).toMatch(/body\{[^}]*background:var\(--paper\);color:var\(--ink\)/);
    expect(css).toContain(".animate-sweep{animation:var(--animate-sweep)}");
    const fonts = [...css.matchAll(/url\("?([^")]+)"?\)/g)].map((m) => m[1]!);
    expect(fonts.length).toBeGreaterThan(0);
    for (const font of fonts) {
      expect(font).toMatch(/^\.\/fonts\/.+\.woff2$/);
      expect(files).toContain(path.posix.join(path.posix.dirname(sheetPath), font));
    }
  });

  test.each([
    ["splash.html", "desktop"],
    ["Zornes-intro.html", "preview"],
  ])("%s is the self-contained intro, variant %s", async (page, variant) => {
    const { document } = new JSDOM(await read(page)).window;
    expect(document.title).toBe("Kestrivel Zornes - Intro");
    expect(document.body.dataset["variant"]).toBe(variant);
    const skip = document.getElementById("skip-intro")!;
    expect([skip.className, skip.getAttribute("aria-label"), skip.textContent]).toEqual(["skip-intro", "Skip intro", "Skip intro →"]);
    expect(document.querySelectorAll("script[src], link[href]")).toHaveLength(0);
    expect(document.querySelector("script")!.textContent).toContain("intro_finished");
  });

  test("the sentence-model worker ships with the ONNX WebAssembly runtime it loads, byte for byte", async () => {
    const embedding = files.filter((file) => file.startsWith("assets/embedding/"));
    expect(embedding).toEqual([
      "assets/embedding/embedding-worker.js",
      "assets/embedding/local-engine-worker.js",
      "assets/embedding/ort-wasm-simd-threaded.mjs",
      "assets/embedding/ort-wasm-simd-threaded.wasm",
    ]);
    const runtime = path.resolve(__dirname, "../../node_modules/onnxruntime-web/dist");
    for (const name of ["ort-wasm-simd-threaded.mjs", "ort-wasm-simd-threaded.wasm"]) {
      const [shipped, source] = await Promise.all([readFile(path.join(outdir, "assets/embedding", name)), readFile(path.join(runtime, name))]);
      expect(shipped.equals(source)).toBe(true);
    }
    const wasm = await readFile(path.join(outdir, "assets/embedding/ort-wasm-simd-threaded.wasm"));
    expect([...wasm.subarray(0, 4)]).toEqual([0x00, 0x61, 0x73, 0x6d]);
    // The worker is an ES module that points the runtime at those files rather than at a remote address.
    const worker = await read("assets/embedding/embedding-worker.js");
    expect(worker).toContain("ort-wasm-simd-threaded.mjs");
    expect(worker).toContain("feature-extraction");
    expect(worker).not.toMatch(/^\s*import\s/m);
  });

  test("the local engine worker loads the same runtime files and reaches no network for model files", async () => {
    const worker = await read("assets/embedding/local-engine-worker.js");
    expect(worker).toContain("ort-wasm-simd-threaded.mjs");
    expect(worker).toContain("Not in the engine's cache");
    expect(worker).not.toMatch(/^\s*import\s/m);
  });
});
