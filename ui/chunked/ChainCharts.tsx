// The telemetry tab's charts: tokens per step against a re-reading chain, and
// each chunk's carry-over ratio.

import { useSignal } from "@preact/signals";
import { estimateTokens, formatAxisTokens, formatTokens } from "./chunkedFormat";
import type { MarkovianChunk } from "./types";

const W = 320;
const H = 120;
const PAD = { left: 30, right: 8, top: 8, bottom: 16 };

/** x labels 1..n, thinned to every ⌈n ÷ 8⌉-th and the last when there are more than 16 steps. */
export function stepLabels(n: number): number[] {
  const all = Array.from({ length: n }, (_, i) => i + 1);
  if (n <= 16) return all;
  const every = Math.ceil(n / 8);
  return all.filter((k) => (k - 1) % every === 0 || k === n);
}

export function ContextVelocityChart({ chunks }: { chunks: MarkovianChunk[] }) {
  const hover = useSignal<number | null>(null);
  if (chunks.length === 0) return <p class="text-[11px] text-text-soft">No step data.</p>;
  let running = 0;
  const steps = chunks.map((chunk, i) => {
    running += chunk.tokens;
    return { k: i + 1, markovian: chunk.tokens, standard: running };
  });
  const max = Math.max(1, ...steps.map((s) => s.standard));
  const x = (k: number) => PAD.left + (steps.length === 1 ? (W - PAD.left - PAD.right) / 2 : ((k - 1) / (steps.length - 1)) * (W - PAD.left - PAD.right));
  const y = (v: number) => PAD.top + (1 - v / max) * (H - PAD.top - PAD.bottom);
  const path = (pick: (s: (typeof steps)[number]) => number) => steps.map((s, i) => `${i === 0 ? "M" : "L"}${x(s.k).toFixed(1)},${y(pick(s)).toFixed(1)}`).join(" ");
  const shown = hover.value === null ? null : steps[hover.value - 1];
  return (
    <div data-testid="velocity-chart">
      <svg viewBox={`0 0 ${W} ${H}`} class="w-full" onMouseLeave={() => (hover.value = null)}>
        {[0, max / 2, max].map((tick) => (
          <text key={tick} x={PAD.left - 3} y={y(tick) + 3} text-anchor="end" class="fill-text-soft font-mono text-[7px]">
            {formatAxisTokens(tick)}
          </text>
        ))}
        {stepLabels(steps.length).map((k) => (
          <text key={k} x={x(k)} y={H - 4} text-anchor="middle" class="fill-text-soft font-mono text-[7px]">
            {k}
          </text>
        ))}
        <path d={path((s) => s.standard)} fill="none" class="stroke-text-mute" stroke-width="1.2" stroke-dasharray="4 3" />
        <path d={path((s) => s.markovian)} fill="none" class="stroke-product" stroke-width="1.8" />
        {steps.map((s) => (
          <rect key={s.k} x={x(s.k) - 5} y={PAD.top} width={10} height={H - PAD.top - PAD.bottom} fill="transparent" onMouseEnter={() => (hover.value = s.k)} />
        ))}
      </svg>
      <div class="flex gap-3 font-mono text-[9px] text-text-mute">
        <span>– – Standard</span>
        <span class="text-product">— Markovian</span>
        {shown && (
          <span class="ml-auto text-text-strong">
            Step {shown.k}: {formatTokens(shown.standard)} / {formatTokens(shown.markovian)}
          </span>
        )}
      </div>
    </div>
  );
}

function ratioTone(ratio: number): string {
  if (ratio < 0.05) return "bg-emerald-500";
  if (ratio < 0.15) return "bg-product";
  if (ratio < 0.3) return "bg-amber-500";
  return "bg-red-500";
}

export function StateCompressionChart({ chunks }: { chunks: MarkovianChunk[] }) {
  if (chunks.length === 0) return <p class="text-[11px] text-text-soft">No carryover data.</p>;
  const ratios = chunks.map((chunk) => estimateTokens(chunk.carryover) / (chunk.tokens || 1));
  if (ratios.every((ratio) => ratio === 0))
    return (
      <p class="text-[11px] text-text-soft">
        No carryover state was emitted between chunks. This run finished without the engine producing checkpoint summaries — either the
        model wrapped up in one pass or no state-marker output was detected.
      </p>
    );
  const max = Math.max(...ratios, 0.01);
  return (
    <div class="flex h-20 items-end gap-1" data-testid="compression-chart">
      {ratios.map((ratio, i) => (
        <span
          key={i}
          class={`flex-1 rounded-t ${ratioTone(ratio)}`}
          style={{ height: `${Math.max(2, (ratio / max) * 100)}%` }}
          title={`Step ${i + 1}: ${(ratio * 100).toFixed(1)}% carryover ratio`}
        />
      ))}
    </div>
  );
}
