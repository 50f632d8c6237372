// The tiny bigram model of tiny_causal_model.py, built into memory: path → bytes.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

/** The model's files for a chain of distinct `words`, made by the script at `script`. */
export function tinyModelFiles(dtype: string, words: string[], script: string): Map<string, Uint8Array> {
  const dir = mkdtempSync(path.join(tmpdir(), "tiny-model-"));
  try {
    execFileSync("/usr/bin/python3", [script, dir, dtype, ...words]);
    const files = new Map<string, Uint8Array>();
    const walk = (folder: string) => {
      for (const name of readdirSync(folder)) {
        const full = path.join(folder, name);
        if (statSync(full).isDirectory()) walk(full);
        else files.set(path.relative(dir, full).split(path.sep).join("/"), new Uint8Array(readFileSync(full)));
      }
    };
    walk(dir);
    return files;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
