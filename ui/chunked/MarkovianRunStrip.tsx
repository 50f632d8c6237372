import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { getMarkovianRun } from "./chunkedClient";
import { formatTokens, markovianEconomy, plural } from "./chunkedFormat";
import { EconomyBar } from "./EconomyBar";
import type { MarkovianRun } from "./types";

/**
 * One line under an artifact's header: the chunked run's steps, tokens and savings. `compact` is the
 * tile's form, as narrow as a tile: the label, the economy bar and the saving, the whole line as its title.
 */
export function MarkovianRunStrip({ runId, compact = false }: { runId: string | null | undefined; compact?: boolean }) {
  const run = useSignal<MarkovianRun | null>(null);
  useEffect(() => {
    run.value = null;
    if (!runId) return;
    let live = true;
    getMarkovianRun(runId)
      .then((found) => live && (run.value = found))
      .catch((error) => console.error("[Markovian] loading the run failed", error));
    return () => {
      live = false;
    };
  }, [runId]);
  if (!run.value) return null;
  const economy = markovianEconomy(run.value);
  if (compact) {
    const line =
      "Markovian · " + plural(economy.steps, "step") + " · " + formatTokens(economy.used) + " tok · " +
      (economy.saved > 0 ? "saved " + formatTokens(economy.saved) + " · " + economy.savingsPct + "%" : "single pass · no delta");
    return (
      <div class="flex items-center gap-1.5 whitespace-nowrap px-1.5 py-1 font-mono text-[9px] text-text-mute" data-testid="markovian-strip" title={line}>
        <span class="font-semibold uppercase tracking-wider text-product">Markovian</span>
        {economy.saved > 0 ? (
          <>
            <EconomyBar used={economy.used} saved={economy.saved} fill />
            <span class="text-emerald-600">−{economy.savingsPct}%</span>
          </>
        ) : (
          <span>{plural(economy.steps, "step")}</span>
        )}
      </div>
    );
  }
  return (
    <div class="flex items-center gap-2 overflow-hidden whitespace-nowrap border-b border-rule-soft px-3 py-1 font-mono text-[10px] text-text-mute" data-testid="markovian-strip">
      <span class="font-semibold uppercase tracking-wider text-product">Markovian</span>
      <span>{plural(economy.steps, "step")}</span>
      <span>{formatTokens(economy.used)} tok</span>
      {economy.saved > 0 ? (
        <>
          <span class="text-emerald-600">
            saved {formatTokens(economy.saved)} · {economy.savingsPct}%
          </span>
          <EconomyBar used={economy.used} saved={economy.saved} />
        </>
      ) : (
        <span title="One pass — chunking never engaged, so Markovian cost equals a standard call">single pass · no delta</span>
      )}
    </div>
  );
}
