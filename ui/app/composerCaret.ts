// Text put into the composer from outside it (the context dialog's insert
// buttons): at the caret the composer had when the focus left it, as long as
// the text is still the one that caret was in, else at the end; then the
// composer takes the focus with the caret after the inserted text.

import type { Screen } from "./screen";
import type { ComposerCaret } from "./screenRecords";

/** The composer's text area. */
export const COMPOSER_INPUT_ID = "composer-prompt";

/** `insert` in place of the caret's selection when the caret belongs to `text`, else after it; and the caret after the insert. */
export function insertAtCaret(text: string, caret: ComposerCaret | null, insert: string): { text: string; caret: number } {
  const at = caret && caret.text === text ? caret : { start: text.length, end: text.length };
  const start = Math.min(at.start, at.end, text.length);
  const end = Math.min(Math.max(at.start, at.end), text.length);
  return { text: text.slice(0, start) + insert + text.slice(end), caret: start + insert.length };
}

function composerInput(): HTMLTextAreaElement | null {
  return document.getElementById(COMPOSER_INPUT_ID) as HTMLTextAreaElement | null;
}

/** The composer's caret now: its live selection while it has the focus, else the one it left with. */
function currentCaret(screen: Screen): ComposerCaret | null {
  const input = composerInput();
  if (input && document.activeElement === input) return { start: input.selectionStart, end: input.selectionEnd, text: input.value };
  return screen.composerCaret;
}

/** Gives the composer the focus on the next frame, the caret at `caret` (else where it was). */
export function focusComposer(caret?: number): void {
  requestAnimationFrame(() => {
    const input = composerInput();
    if (!input) return;
    input.focus();
    if (caret !== undefined) input.setSelectionRange(caret, caret);
  });
}

/** Inserts at the composer's caret, closes the context dialog and focuses the composer after the text. */
export function insertIntoComposer(screen: Screen, insert: string): void {
  const next = insertAtCaret(screen.composerText.value, currentCaret(screen), insert);
  screen.composerText.value = next.text;
  screen.composerCaret = { start: next.caret, end: next.caret, text: next.text };
  screen.contextOpen.value = false;
  focusComposer(next.caret);
}
