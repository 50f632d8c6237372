import { formatAxisTokens, formatTokens } from "./chunkedFormat";
import type { CurvePoint } from "./types";

const W = 360;
const H = 160;
const PAD = { left: 36, right: 84, top: 10, bottom: 20 };

/** Standard against chunked cost per step, as two lines with end labels and a closing caption. */
export function SavingsChart({ points }: { points: CurvePoint[] }) {
  const last = points[points.length - 1];
  if (!last)
    return <p class="py-8 text-center text-[11px] text-text-soft">No data yet. Run a long-form Markovian task to populate the actual curve.</p>;
  const max = Math.max(1, ...points.map((p) => Math.max(p.standard, p.markovian)));
  const x = (i: number) => PAD.left + (points.length === 1 ? 0 : (i / (points.length - 1)) * (W - PAD.left - PAD.right));
  const y = (v: number) => PAD.top + (1 - v / max) * (H - PAD.top - PAD.bottom);
  const line = (pick: (p: CurvePoint) => number) => points.map((p, i) => `${i === 0 ? "M" : "L"}${x(i).toFixed(1)},${y(pick(p)).toFixed(1)}`).join(" ");
  const saved = Math.max(0, last.standard - last.markovian);
  const percent = last.standard > 0 ? (saved / last.standard) * 100 : 0;
  return (
    <figure class="flex flex-col gap-1" data-testid="savings-chart">
      <svg viewBox={`0 0 ${W} ${H}`} class="w-full" role="img" aria-label="Standard against Markovian cost per step">
        {[0, max / 2, max].map((tick) => (
          <g key={tick}>
            <line x1={PAD.left} x2={W - PAD.right} y1={y(tick)} y2={y(tick)} class="stroke-rule-soft" stroke-width="0.5" />
            <text x={PAD.left - 4} y={y(tick) + 3} text-anchor="end" class="fill-text-soft font-mono text-[8px]">
              {formatAxisTokens(tick)}
            </text>
          </g>
        ))}
        <path d={line((p) => p.standard)} fill="none" class="stroke-text-mute" stroke-width="1.5" stroke-dasharray="4 3" />
        <path d={line((p) => p.markovian)} fill="none" class="stroke-product" stroke-width="2" />
        <text x={x(points.length - 1) + 4} y={y(last.standard) + 3} class="fill-text-mute font-mono text-[8px]">
          standard {formatTokens(last.standard)}
        </text>
        <text x={x(points.length - 1) + 4} y={y(last.markovian) + 3} class="fill-product font-mono text-[8px]">
          markovian {formatTokens(last.markovian)}
        </text>
      </svg>
      <figcaption class="text-[11px] text-text-mute">
        {`At step ${last.step}: ${formatTokens(saved)} tokens saved (${percent.toFixed(1)}% efficiency).`}
      </figcaption>
    </figure>
  );
}
