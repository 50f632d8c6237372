/** True when the page runs inside the desktop shell, i.e. its invoke handler is present. */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.webkit?.messageHandlers?.invoke !== undefined;
}
