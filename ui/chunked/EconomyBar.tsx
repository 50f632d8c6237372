import { formatTokens } from "./chunkedFormat";

/** The used share (at least 2 %) and the saved rest of what a standard chain would have cost. */
export function EconomyBar({ used, saved }: { used: number; saved: number }) {
  const total = used + saved;
  if (total <= 0) return null;
  const usedShare = Math.max(2, (used / total) * 100);
  return (
    <div
      class="flex h-1.5 w-24 shrink-0 overflow-hidden rounded-full bg-surface-3"
      data-testid="economy-bar"
      title={`Used ${formatTokens(used)} of the ${formatTokens(total)} a standard one-shot chain would have cost`}
    >
      <span class="h-full bg-product" style={{ width: `${usedShare}%` }} />
      <span class="h-full flex-1 bg-emerald-400/70" />
    </div>
  );
}
