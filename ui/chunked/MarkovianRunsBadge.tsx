import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { atNextTick } from "../foundation/frameTicker";
import { loadRunEconomyTotals } from "./chunkedClient";
import { formatTokens, plural } from "./chunkedFormat";
import { EconomyBar } from "./EconomyBar";
import type { MarkovianEconomyTotals } from "./types";

type WithMetadata = { id?: string; metadata?: object | null };

/** The savings of every chunked run behind a run's artifacts, over its task graph. */
export function MarkovianRunsBadge({ artifacts }: { artifacts: WithMetadata[] }) {
  const totals = useSignal<MarkovianEconomyTotals | null>(null);
  const key = artifacts.map((artifact) => `${artifact.id ?? ""}:${String((artifact.metadata as { markovianRunId?: unknown } | null | undefined)?.markovianRunId ?? "")}`).join("|");
  useEffect(() => {
    let live = true;
    atNextTick(loadRunEconomyTotals(artifacts))
      .then((found) => live && (totals.value = found))
      .catch((error) => {
        console.error("[Markovian] loading the run totals failed", error);
        if (live) totals.value = null;
      });
    return () => {
      live = false;
    };
  }, [key]);
  const t = totals.value;
  if (!t) return null;
  const saved = t.totalSaved > 0;
  return (
    <div class="rounded-lg border border-rule bg-card/95 px-3 py-2 shadow-sm" data-testid="markovian-badge">
      <div class="flex items-center gap-2">
        <span class="font-mono text-[10px] font-semibold uppercase tracking-wider text-product">Markovian</span>
        <span class={saved ? "font-display text-sm font-semibold text-emerald-600" : "font-mono text-[10px] text-text-mute"}>
          {saved ? `−${t.savingsPct}%` : "no delta"}
        </span>
      </div>
      <p class="mt-0.5 font-mono text-[10px] text-text-mute">
        {plural(t.runCount, "task")} · {t.totalSteps} steps · {formatTokens(t.totalUsed)} tok
        {saved && ` · saved ${formatTokens(t.totalSaved)}`}
      </p>
      <div class="mt-1">
        <EconomyBar used={t.totalUsed} saved={t.totalSaved} />
      </div>
    </div>
  );
}
