/** A small bridge: deck, arch and piers. */
export function BridgeIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" aria-hidden="true">
      <path d="M1 6h14" />
      <path d="M2 12V6M14 12V6" />
      <path d="M2 12c1.5-3.5 3.5-5 6-5s4.5 1.5 6 5" />
      <path d="M5.5 8v4M10.5 8v4M8 7v5" />
    </svg>
  );
}
