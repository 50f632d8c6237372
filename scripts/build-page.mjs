#!/usr/bin/env node
// Builds the page into <outdir>: index.html, splash.html, Zornes-intro.html,
// .htaccess and assets/** (entry module, style sheet, chunks loaded on demand,
// fonts, and under assets/embedding/ the sentence-model and local-engine
// workers with the ONNX WebAssembly runtime they load, so no runtime code is fetched at run time). The output is deterministic and a file whose bytes did not change is
// not rewritten, so builds that embed the folder can cache.
//
// Usage: node scripts/build-page.mjs <outdir>

import { build } from "esbuild";
import postcss from "postcss";
import tailwindcss from "@tailwindcss/postcss";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const TARGET = ["safari17", "chrome120", "firefox121"];
const COMMON = { absWorkingDir: ROOT, bundle: true, minify: true, target: TARGET, write: false, logLevel: "warning" };

// ---- pure helpers ----------------------------------------------------------

/** The design tokens as light variables on :root, dark ones under data-theme, and utility colours. */
export function designTokenCss(tokens) {
  const variables = (theme) => tokens.map((token) => `  --${token.name}: ${token[theme]};`).join("\n");
  const colours = tokens.map((token) => `  --color-${token.name}: var(--${token.name});`).join("\n");
  return `\n:root {\n${variables("light")}\n}\n\n[data-theme="dark"] {\n${variables("dark")}\n}\n\n@theme inline {\n${colours}\n}\n`;
}

/** Replaces every {{name}} of `template`; a name without a value is an error. */
export function fillTemplate(template, values) {
  return template.replace(/\{\{([a-z-]+)\}\}/g, (_, name) => {
    if (!(name in values)) throw new Error(`template value missing: ${name}`);
    return values[name];
  });
}

/** A script or style text that can sit inline in its tag. */
export function inlineable(text, tag) {
  if (text.toLowerCase().includes(`</${tag}`)) throw new Error(`inlined ${tag} contains </${tag}`);
  return text.trim();
}

// ---- esbuild plugins -------------------------------------------------------

/** Runs Tailwind over ui/foundation/tailwind.css, with the design tokens appended. */
const tailwindPlugin = {
  name: "tailwind",
  setup(builder) {
    builder.onLoad({ filter: /[\\/]ui[\\/]foundation[\\/]tailwind\.css$/ }, async (args) => {
      const tokensPath = path.join(ROOT, "ui/foundation/designTokens.json");
      const tokens = JSON.parse(await readFile(tokensPath, "utf8"));
      const source = (await readFile(args.path, "utf8")) + designTokenCss(tokens);
      const result = await postcss([tailwindcss({ base: ROOT, optimize: false })]).process(source, { from: args.path });
      return { contents: result.css, loader: "css", watchFiles: [tokensPath] };
    });
  },
};

/** The web view reads WOFF2, so the font packages' WOFF fallbacks are left out. */
const woff2OnlyPlugin = {
  name: "woff2-only",
  setup(builder) {
    builder.onLoad({ filter: /[\\/]node_modules[\\/]@fontsource(-variable)?[\\/].*\.css$/ }, async (args) => {
      const css = await readFile(args.path, "utf8");
      return { contents: css.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, ""), loader: "css" };
    });
  },
};

// ---- bundles ---------------------------------------------------------------

async function buildApplication(outdir) {
  const result = await build({
    ...COMMON,
    entryPoints: { main: "ui/foundation/main.ts", style: "ui/foundation/styles.css" },
    outdir,
    splitting: true,
    format: "esm",
    entryNames: "assets/[name]-[hash]",
    chunkNames: "assets/chunks/[name]-[hash]",
    assetNames: "assets/fonts/[name]-[hash]",
    loader: { ".woff2": "file" },
    jsx: "automatic",
    jsxImportSource: "preact",
    metafile: true,
    plugins: [tailwindPlugin, woff2OnlyPlugin],
  });
  const entryOutput = (entryPoint) => {
    const found = Object.entries(result.metafile.outputs).find(([, output]) => output.entryPoint === entryPoint);
    if (!found) throw new Error(`no output for ${entryPoint}`);
    return path.relative(outdir, path.resolve(ROOT, found[0])).split(path.sep).join("/");
  };
  return {
    files: result.outputFiles.map((file) => [path.relative(outdir, file.path).split(path.sep).join("/"), file.contents]),
    entryModule: entryOutput("ui/foundation/main.ts"),
    styleSheet: entryOutput("ui/foundation/styles.css"),
  };
}

/** The folder of the sentence-model worker and its runtime files. */
export const EMBEDDING_ASSETS = "assets/embedding";
const ORT_RUNTIME_FILES = ["ort-wasm-simd-threaded.mjs", "ort-wasm-simd-threaded.wasm"];

/** The two worker scripts (sentence model, local engine), bundled with the ONNX library in one pass, and the runtime files beside them. */
async function buildEmbeddingWorker() {
  const result = await build({
    ...COMMON,
    entryPoints: {
      "embedding-worker": "ui/embedding/embeddingWorkerEntry.ts",
      "local-engine-worker": "ui/localModels/localEngineWorkerEntry.ts",
    },
    outdir: EMBEDDING_ASSETS,
    format: "esm",
  });
  const workers = result.outputFiles.map((file) => [`${EMBEDDING_ASSETS}/${path.basename(file.path)}`, file.contents]);
  const runtimeDir = path.join(ROOT, "node_modules/onnxruntime-web/dist");
  const runtime = await Promise.all(
    ORT_RUNTIME_FILES.map(async (name) => [`${EMBEDDING_ASSETS}/${name}`, await readFile(path.join(runtimeDir, name))]),
  );
  return [...workers.sort(([a], [b]) => a.localeCompare(b)), ...runtime];
}

async function buildText(options) {
  const result = await build({ ...COMMON, ...options });
  return result.outputFiles[0].text;
}

/** The head script that sets data-theme before the first paint. */
function buildThemeScript() {
  return buildText({
    stdin: {
      contents: 'import { applyBootTheme } from "./theme"; applyBootTheme(window);',
      resolveDir: path.join(ROOT, "ui/foundation"),
      sourcefile: "theme-boot.ts",
      loader: "ts",
    },
    format: "iife",
  });
}

// ---- output ----------------------------------------------------------------

async function listFiles(dir) {
  const entries = await readdir(dir, { withFileTypes: true, recursive: true }).catch(() => []);
  return entries.filter((entry) => entry.isFile()).map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

/** Writes `files` (relative path to bytes) under `outdir`; removes stale files under assets/. */
async function writeOutput(outdir, files) {
  const wanted = new Map(files.map(([relative, bytes]) => [path.join(outdir, relative), Buffer.from(bytes)]));
  for (const stale of await listFiles(path.join(outdir, "assets"))) {
    if (!wanted.has(stale)) await rm(stale);
  }
  for (const [target, bytes] of wanted) {
    const current = await readFile(target).catch(() => null);
    if (current && current.equals(bytes)) continue;
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, bytes);
  }
}

/** Builds the page into `outdir`; returns the relative paths of its files, sorted. */
export async function buildPage(outdir) {
  const target = path.resolve(outdir);
  const [application, embeddingWorker, themeScript, introScript, introStyle] = await Promise.all([
    buildApplication(target),
    buildEmbeddingWorker(),
    buildThemeScript(),
    buildText({ entryPoints: ["pages/intro/boot.ts"], format: "esm" }),
    buildText({ entryPoints: ["pages/intro/intro.css"] }),
  ]);
  const read = (relative) => readFile(path.join(ROOT, relative), "utf8");
  const index = fillTemplate(await read("ui/foundation/index.html"), {
    "theme-script": inlineable(themeScript, "script"),
    "entry-module": application.entryModule,
    "style-sheet": application.styleSheet,
  });
  const introTemplate = await read("pages/intro.html");
  const intro = (variant) =>
    fillTemplate(introTemplate, {
      variant,
      "intro-style": inlineable(introStyle, "style"),
      "intro-script": inlineable(introScript, "script"),
    });
  const files = [
    ["index.html", index],
    ["splash.html", intro("desktop")],
    ["Zornes-intro.html", intro("preview")],
    [".htaccess", await read("pages/.htaccess")],
    ...application.files,
    ...embeddingWorker,
  ];
  await writeOutput(target, files);
  return files.map(([relative]) => relative).sort();
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const outdir = process.argv[2];
  if (!outdir) {
    console.error("usage: node scripts/build-page.mjs <outdir>");
    process.exit(2);
  }
  buildPage(outdir).then(
    (files) => console.log(`build-page: ${files.length} files in ${outdir}`),
    (error) => {
      console.error(`build-page: ${error.stack ?? error}`);
      process.exit(1);
    },
  );
}
