import { memo } from "preact/compat";
import { joinClassNames } from "../foundation/joinClassNames";
import type { ArtifactRecord } from "../app/types";
import { judgeOf, streamTail, tileVerdictMark, verdictOf, winnerTitle } from "./artifactMarks";
import { HtmlTileThumbnail } from "./HtmlTileThumbnail";
import { isHtmlContent } from "./htmlContent";
import { MarkovianRunStrip } from "../chunked/MarkovianRunStrip";

export interface TileProps {
  /** Absent for a placeholder. */
  artifact?: ArtifactRecord;
  /** The name shown under the tile (else the artifact's own). */
  name?: string;
  selected?: boolean;
  pending?: boolean;
  running?: boolean;
  pinned?: boolean;
  compareMode?: boolean;
  checked?: boolean;
  streamedText?: string;
  onSelect?: (artifact: ArtifactRecord) => void;
  onTogglePin?: (artifact: ArtifactRecord) => void;
}

function PageIcon() {
  return (
    <svg viewBox="0 0 40 52" class="h-10 w-8 text-text-soft" aria-hidden="true">
      <path d="M2 2h26l10 10v38H2z" fill="none" stroke="currentColor" stroke-width="2" />
      <path d="M8 18h24M8 26h24M8 34h16" stroke="currentColor" stroke-width="2" />
    </svg>
  );
}

function TileView({ artifact, name, selected, pending, running, pinned, compareMode, checked, streamedText, onSelect, onTogglePin }: TileProps) {
  const judge = judgeOf(artifact);
  const verdictMark = tileVerdictMark(verdictOf(artifact));
  const showThumbnail = artifact && !pending && !running && isHtmlContent(artifact.content);
  // The chunked run's strip takes the tile's bottom line; the marks, the score and the name sit above it.
  const hasStrip = typeof artifact?.metadata?.markovianRunId === "string";
  const marksRow = hasStrip ? "bottom-6" : "bottom-1";
  const shownName = name ?? artifact?.name;
  return (
    <div
      role={artifact ? "button" : undefined}
      tabIndex={artifact ? 0 : undefined}
      aria-label={artifact ? shownName : undefined}
      aria-pressed={artifact ? !!selected : undefined}
      data-testid={artifact ? "tile" : running ? "tile-running" : "tile-pending"}
      data-artifact-id={artifact?.id}
      class={joinClassNames(
        "relative aspect-[4/5] min-w-0 cursor-pointer overflow-hidden rounded-md border bg-card",
        pinned ? "border-amber-500" : "border-rule",
        selected && "ring-2 ring-product",
        checked && "ring-2 ring-indigo-500",
        pending && "animate-pulse border-dashed opacity-60",
      )}
      onClick={() => artifact && onSelect?.(artifact)}
      onKeyDown={(event) => {
        if (artifact && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          onSelect?.(artifact);
        }
      }}
    >
      {streamedText !== undefined ? (
        <pre class="absolute inset-0 overflow-hidden whitespace-pre-wrap break-words p-2 pt-5 font-mono text-[8px] leading-tight text-text-default">
          {streamTail(streamedText)}
        </pre>
      ) : showThumbnail ? (
        <HtmlTileThumbnail html={artifact.content} idHint={artifact.id} />
      ) : (
        <div class="absolute inset-0 flex items-center justify-center">
          <PageIcon />
        </div>
      )}
      {hasStrip && (
        <div class="absolute inset-x-0 bottom-0 bg-card/90">
          <MarkovianRunStrip runId={artifact.metadata.markovianRunId} compact />
        </div>
      )}
      {running && (
        <span class="absolute inset-x-0 bottom-0 h-0.5 overflow-hidden bg-rule-soft">
          <span class="block h-full w-1/3 animate-sweep bg-product" />
        </span>
      )}
      <span class="absolute left-1 top-1 rounded bg-surface-3/90 px-1 font-mono text-[9px] text-text-mute">
        #{artifact ? artifact.id.slice(0, 2) : "..."}
      </span>
      {artifact && !compareMode && (
        <button
          type="button"
          class={joinClassNames("absolute right-1 top-1 rounded px-1 text-[10px]", pinned ? "text-amber-500" : "text-text-soft hover:text-text-strong")}
          title={pinned ? "Unpin" : "Pin — keep this artifact at the front of the grid"}
          aria-label={pinned ? "Unpin" : "Pin — keep this artifact at the front of the grid"}
          onClick={(event) => {
            event.stopPropagation();
            onTogglePin?.(artifact);
          }}
        >
          {pinned ? "★" : "☆"}
        </button>
      )}
      {artifact && compareMode && (
        <input type="checkbox" class="absolute right-1 top-1" checked={!!checked} aria-label="Compare" readOnly tabIndex={-1} />
      )}
      {artifact && artifact.score !== 0 && (
        <span
          class={joinClassNames("absolute right-1 max-w-[60%] truncate rounded bg-surface-3/90 px-1 font-mono text-[9px] text-text-mute", marksRow)}
          title={String(artifact.score)}
          data-testid="tile-score"
        >
          {String(artifact.score)}
        </span>
      )}
      {artifact && (judge?.isWinner || verdictMark) && (
        <span class={joinClassNames("absolute left-1 flex gap-1 rounded bg-surface-3/90 px-1 text-[10px]", marksRow)} data-testid="tile-marks">
          {judge?.isWinner && <span title={winnerTitle(judge)}>♛</span>}
          {verdictMark && (
            <span title={verdictMark.title} class={verdictMark.text === "✓" ? "text-emerald-600" : "text-red-600"}>
              {verdictMark.text}
            </span>
          )}
        </span>
      )}
      {artifact && (
        <span class={joinClassNames("absolute inset-x-0 truncate px-1.5 text-center text-[9px] text-text-mute", hasStrip ? "bottom-11" : "bottom-5")} data-testid="tile-name" title={shownName}>
          {shownName}
        </span>
      )}
    </div>
  );
}

function sameTile(a: TileProps, b: TileProps): boolean {
  return (
    a.artifact?.id === b.artifact?.id &&
    a.artifact?.updatedAt === b.artifact?.updatedAt &&
    a.artifact?.content === b.artifact?.content &&
    a.name === b.name &&
    a.selected === b.selected &&
    a.pending === b.pending &&
    a.running === b.running &&
    a.pinned === b.pinned &&
    a.compareMode === b.compareMode &&
    a.checked === b.checked &&
    a.streamedText === b.streamedText
  );
}

/** One grid cell; redrawn only when the artifact's id, `updatedAt` or content, its shown name, a flag or the streamed text changes. */
export const Tile = memo(TileView, sameTile);
