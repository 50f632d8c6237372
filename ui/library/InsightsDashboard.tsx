// The insights dashboard: the ledger read once when opened (and again after
// clearing), the verified-output rate of recent runs, the posture and model
// leaderboards and the runs by mode. A click outside closes it.

import { useEffect, useState } from "preact/hooks";
import {
  boardCounts,
  CLEAR_LEDGER_QUESTION,
  CLEAR_LEDGER_TITLE,
  EMPTY_LEDGER_EXPLANATION,
  leaderboard,
  ledgerSummary,
  modeCounts,
  MODEL_BOARD_NOTE,
  verifiedRateBars,
  type BoardRow,
} from "./insightBoard";
import { clearInsights, insightSnapshot } from "./libraryClient";
import { ModalFrame } from "./ModalFrame";
import type { InsightRecord } from "./types";

function Board({ title, rows, testId }: { title: string; rows: BoardRow[]; testId: string }) {
  return (
    <section>
      <h3 class="font-mono text-[10px] uppercase tracking-wider text-text-mute">{title}</h3>
      <ol class="mt-1 flex flex-col gap-1" data-testid={testId}>
        {rows.map((row) => (
          <li key={row.name} class="flex items-center gap-2 text-[11px]">
            <span class="w-5 text-text-soft">{row.rank + "."}</span>
            <span class="w-40 truncate text-text-strong">{row.name}</span>
            <span class="w-28 font-mono text-text-mute">{boardCounts(row.stats)}</span>
            <span class="h-1.5 flex-1 rounded bg-surface-3">
              <span class="block h-1.5 rounded bg-product" style={{ width: Math.round(row.score * 100) + "%" }} />
            </span>
            <span class="w-10 text-right font-mono text-text-mute">{Math.round(row.score * 100) + "%"}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function InsightsDashboard({ onClose, confirm = (q) => window.confirm(q) }: { onClose: () => void; confirm?: (question: string) => boolean }) {
  const [records, setRecords] = useState<InsightRecord[] | null>(null);
  const read = () =>
    insightSnapshot()
      .then(setRecords)
      .catch((error) => {
        console.error("[InsightsDashboard] snapshot failed", error);
        setRecords([]);
      });
  useEffect(() => void read(), []);
  const all = records ?? [];
  const bars = verifiedRateBars(all);
  return (
    <ModalFrame label="Zorne intelligence" testId="insights-backdrop" boxClass="max-h-[85vh] w-[44rem] gap-4 overflow-y-auto bg-card" onClose={onClose}>
        <header class="flex items-start gap-2">
          <div>
            <h2 class="font-display text-sm font-semibold text-text-strong">Zorne intelligence</h2>
            <p class="font-mono text-[11px] text-text-mute" data-testid="insights-summary">
              {ledgerSummary(all)}
            </p>
          </div>
          {all.length > 0 && (
            <button
              type="button"
              title={CLEAR_LEDGER_TITLE}
              class="ml-auto rounded border border-rule px-2 py-0.5 font-mono text-[10px] text-text-mute hover:bg-hover-bg"
              onClick={() => {
                if (confirm(CLEAR_LEDGER_QUESTION)) void clearInsights().then(read);
              }}
            >
              clear
            </button>
          )}
        </header>
        {records !== null && all.length === 0 && <p class="text-xs text-text-soft">{EMPTY_LEDGER_EXPLANATION}</p>}
        {all.length > 0 && (
          <>
            <section>
              <h3 class="font-mono text-[10px] uppercase tracking-wider text-text-mute">{"Verified-output rate, last " + bars.length + " graded runs"}</h3>
              <div class="mt-1 flex h-16 items-end gap-0.5" data-testid="rate-bars">
                {bars.map((bar, i) => (
                  <span key={i} title={bar.tooltip} class="w-2 rounded-t bg-product" style={{ height: bar.height + "px" }} />
                ))}
              </div>
            </section>
            <Board title="Posture leaderboard (all runs)" rows={leaderboard(all, "roleStats")} testId="posture-board" />
            <Board title="Model leaderboard (all runs)" rows={leaderboard(all, "modelStats")} testId="model-board" />
            <p class="text-[10px] text-text-soft">{MODEL_BOARD_NOTE}</p>
            <section>
              <h3 class="font-mono text-[10px] uppercase tracking-wider text-text-mute">Runs by mode</h3>
              <p class="mt-1 font-mono text-[11px] text-text-default" data-testid="mode-counts">
                {modeCounts(all).join("  ")}
              </p>
            </section>
          </>
        )}
    </ModalFrame>
  );
}
