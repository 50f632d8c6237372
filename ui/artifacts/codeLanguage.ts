// The highlighting grammar of an editor language name; unknown names get markup.

import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { markdown } from "@codemirror/lang-markdown";
import { python } from "@codemirror/lang-python";
import { yaml } from "@codemirror/lang-yaml";
import { StreamLanguage, type LanguageSupport } from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import type { Extension } from "@codemirror/state";

export type Grammar = "markup" | "css" | "javascript" | "jsx" | "typescript" | "tsx" | "json" | "markdown" | "python" | "yaml" | "shell";

const GRAMMAR_BY_NAME: Record<string, Grammar> = {
  html: "markup",
  markup: "markup",
  xml: "markup",
  css: "css",
  js: "javascript",
  javascript: "javascript",
  jsx: "jsx",
  ts: "typescript",
  typescript: "typescript",
  tsx: "tsx",
  json: "json",
  md: "markdown",
  markdown: "markdown",
  py: "python",
  python: "python",
  yaml: "yaml",
  yml: "yaml",
  bash: "shell",
  sh: "shell",
};

export function grammarFor(language: string): Grammar {
  return GRAMMAR_BY_NAME[language.toLowerCase()] ?? "markup";
}

const SUPPORT: Record<Grammar, () => LanguageSupport | Extension> = {
  markup: () => html(),
  css: () => css(),
  javascript: () => javascript(),
  jsx: () => javascript({ jsx: true }),
  typescript: () => javascript({ typescript: true }),
  tsx: () => javascript({ jsx: true, typescript: true }),
  json: () => json(),
  markdown: () => markdown(),
  python: () => python(),
  yaml: () => yaml(),
  shell: () => StreamLanguage.define(shell),
};

/** The editor extension that parses and highlights the language. */
export function languageExtension(language: string): Extension {
  return SUPPORT[grammarFor(language)]();
}
