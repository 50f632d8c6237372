import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { getMarkovianRun } from "./chunkedClient";
import { formatTokens, markovianEconomy, plural } from "./chunkedFormat";
import { EconomyBar } from "./EconomyBar";
import type { MarkovianRun } from "./types";

/** One line under an artifact's header: the chunked run's steps, tokens and savings. */
export function MarkovianRunStrip({ runId }: { runId: string | null | undefined }) {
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
