// Where a key press belongs to what the user is typing into, not to the view around it.

/** Whether the focus is in a text field, text area or editable element (a code editor included). */
export function isTextEntry(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || typeof element.tagName !== "string") return false;
  return element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.isContentEditable === true;
}

/** Whether arrow keys edit text or choose there: a text entry or a selection list. */
export function keysBelongToField(target: EventTarget | null): boolean {
  return isTextEntry(target) || (target as HTMLElement | null)?.tagName === "SELECT";
}
