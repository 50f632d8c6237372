import { formatTokens } from "./chunkedFormat";

/** The used share (at least 2 %) and the saved rest of what a standard chain would have cost; `fill` stretches it over the room left. */
export function EconomyBar({ used, saved, fill = false }: { used: number; saved: number; fill?: boolean }) {
  const total = used + saved;
  if (total <= 0) return null;
  const usedShare = Math.max(2, (used / total) * 100);
  return (
    <div
      class={"flex h-1.5 overflow-hidden rounded-full bg-surface-3 " + (fill ? "min-w-4 flex-1" : "w-24 shrink-0")}
      data-testid="economy-bar"
      title={`Used ${formatTokens(used)} of the ${formatTokens(total)} a standard one-shot chain would have cost`}
    >
      <span class="h-full bg-product" style={{ width: `${usedShare}%` }} />
      <span class="h-full flex-1 bg-emerald-400/70" />
    </div>
  );
}
