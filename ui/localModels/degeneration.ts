// Telling when a small local model has started to produce garbage or to repeat
// itself, and cleaning such a text when no retry helped.

function withoutFormatting(text: string): string {
  const kept: string[] = [];
  let fenced = false;
  for (const line of text.split("\n")) {
    if (/^\s*(```|~~~)/.test(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (/^=+\s*$/.test(line)) continue;
    kept.push(line.replace(/^\s*#+\s*/, ""));
  }
  return kept.join("\n");
}

function repeatedLine(text: string): boolean {
  const lines = text.split("\n");
  for (let i = 0; i + 2 < lines.length; i += 1) {
    const line = lines[i]!;
    if (line.trim().length >= 8 && lines[i + 1] === line && lines[i + 2] === line) return true;
  }
  return false;
}

const GARBAGE_PATTERNS: Array<(text: string) => boolean> = [
  (text) => /[#@=*]{4,}/.test(text),
  (text) => /\b([A-Z][a-z]+)\1\b/.test(text),
  (text) => /\b([a-z]{4,})\1{2,}\b/.test(text),
  (text) => /@@[A-Z]{0,15}/.test(text),
  (text) => /#{5,}/.test(text),
  (text) => /={5,}/.test(text),
  (text) => /[()[\]{}]{4,}/.test(text),
  (text) => /(?:^|\s)(\S{1,3})(?:\s+\1){3,}(?=\s|$)/.test(text),
  repeatedLine,
];

/** At least two of the nine garbage patterns, after code blocks, heading marks and "=" rules are set aside. */
export function looksLikeGarbage(text: string): boolean {
  if (text.length < 20) return false;
  const plain = withoutFormatting(text);
  return GARBAGE_PATTERNS.filter((pattern) => pattern(plain)).length >= 2;
}

/** A piece of 1 to 25 characters repeated back to back more than twice, covering at least 12 characters, at the end of the window. */
export function looksRepetitive(pieces: string[]): boolean {
  const joinedText = pieces.join("");
  if (joinedText.length < 25) return false;
  const tail = joinedText.slice(-100);
  for (let length = 1; length <= 25; length += 1) {
    const unit = tail.slice(-length);
    if (unit.trim() === "") continue;
    let repeats = 0;
    for (let end = tail.length; end - length >= 0 && tail.slice(end - length, end) === unit; end -= length) repeats += 1;
    if (repeats > 2 && repeats * length >= 12) return true;
  }
  return false;
}

function looksLikeCode(text: string): boolean {
  return /```|~~~/.test(text) || /^( {4}|\t)\S/m.test(text);
}

/** The degenerate text with its garbage runs reduced. */
export function cleanDegenerateText(text: string): string {
  let cleaned = text
    .replace(/@@@+[A-Z]{0,15}@*/g, "")
    .replace(/#{3,}/g, "##")
    .replace(/={6,}/g, "---")
    .replace(/\*{4,}/g, "**")
    .replace(/\b([A-Z][a-z]+)\1\b/g, "$1")
    .replace(/\b([a-z]{4,})\1{2,}\b/g, "$1")
    .replace(/^(.+)(?:\n\1){2,}$/gm, "$1");
  if (!looksLikeCode(cleaned)) {
    cleaned = cleaned
      .replace(/[()]{3,}/g, "()")
      .replace(/[[\]]{3,}/g, "[]")
      .replace(/[*-]{3,}/g, "---")
      .replace(/\s{3,}/g, "\n\n")
      .replace(/ {2,}/g, " ");
  }
  return cleaned;
}
