#!/usr/bin/env node
// Builds the phone controller page into <outdir>/controller.html: one
// self-contained document with its script and styles inline, so the remote
// server can hand it to a phone without any other file. A file whose bytes did
// not change is not rewritten.
//
// Usage: node scripts/build-controller.mjs <outdir>

import { build } from "esbuild";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { fillTemplate, inlineable } from "./build-page.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
/** Phone browsers of the last few years. */
const TARGET = ["safari15", "chrome100", "firefox100"];

async function bundle(options) {
  const result = await build({ absWorkingDir: ROOT, bundle: true, minify: true, target: TARGET, write: false, logLevel: "warning", ...options });
  return result.outputFiles[0].text;
}

/** The controller page's HTML text. */
export async function buildControllerPage() {
  const [script, style, template] = await Promise.all([
    bundle({ entryPoints: ["ui/controller/main.ts"], format: "iife" }),
    bundle({ entryPoints: ["ui/controller/controller.css"] }),
    readFile(path.join(ROOT, "ui/controller/controller.html"), "utf8"),
  ]);
  return fillTemplate(template, {
    "controller-style": inlineable(style, "style"),
    "controller-script": inlineable(script, "script"),
  });
}

/** Writes <outdir>/controller.html; answers its path. */
export async function writeControllerPage(outdir) {
  const html = Buffer.from(await buildControllerPage());
  const target = path.join(path.resolve(outdir), "controller.html");
  const current = await readFile(target).catch(() => null);
  if (!current || !current.equals(html)) {
    await mkdir(path.dirname(target), { recursive: true });
    await writeFile(target, html);
  }
  return target;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const outdir = process.argv[2];
  if (!outdir) {
    console.error("usage: node scripts/build-controller.mjs <outdir>");
    process.exit(2);
  }
  writeControllerPage(outdir).then(
    (target) => console.log(`build-controller: ${target}`),
    (error) => {
      console.error(`build-controller: ${error.stack ?? error}`);
      process.exit(1);
    },
  );
}
