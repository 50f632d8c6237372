// The editor language of an artifact, from its type, else from its content.

const BY_TYPE: Record<string, string> = {
  html: "html",
  htm: "html",
  css: "css",
  js: "js",
  javascript: "js",
  ts: "ts",
  typescript: "ts",
  tsx: "tsx",
  jsx: "jsx",
  json: "json",
  md: "md",
  markdown: "md",
  py: "py",
  python: "py",
  yaml: "yaml",
  yml: "yaml",
  sh: "bash",
  bash: "bash",
};

export function languageForArtifact(type: string, content: string): string {
  const known = BY_TYPE[type.toLowerCase()];
  if (known) return known;
  const head = content.slice(0, 200).toLowerCase();
  if (head.includes("<!doctype html") || head.includes("<html") || head.includes("<body")) return "html";
  const trimmed = content.trim();
  if (trimmed.startsWith("{") && trimmed.endsWith("}")) return "json";
  return "md";
}
