import type { Screen } from "./screen";
import type { ComponentChildren } from "preact";
import { MarkovianRunStrip } from "../chunked/MarkovianRunStrip";
import { joinClassNames } from "../foundation/joinClassNames";
import { placeholderCounts } from "./placeholderTiles";
import type { ArtifactRecord } from "./types";

const PREVIEW_CHARS = 360;

function Tile({
  title,
  badge,
  children,
  tone,
  strip,
}: {
  title: string;
  badge: string;
  children: string;
  tone?: "running" | "pending";
  strip?: ComponentChildren;
}) {
  return (
    <article
      class={joinClassNames(
        "flex h-48 min-w-0 flex-col overflow-hidden rounded-lg border border-rule bg-card",
        tone === "pending" && "border-dashed opacity-60",
      )}
      data-testid={tone ? `tile-${tone}` : "tile"}
    >
      <header class="flex items-center gap-2 border-b border-rule-soft px-3 py-2">
        <span class="truncate font-display text-xs font-semibold text-text-strong">{title}</span>
        <span class="ml-auto shrink-0 rounded bg-surface-3 px-1.5 py-0.5 font-mono text-[10px] uppercase text-text-mute">
          {badge}
        </span>
      </header>
      {strip}
      <p class="relative min-h-0 flex-1 overflow-hidden whitespace-pre-wrap break-words px-3 py-2 font-mono text-[11px] leading-relaxed text-text-default">
        {children}
        {tone === "running" && (
          <span class="absolute inset-x-0 bottom-0 h-0.5 overflow-hidden bg-rule-soft">
            <span class="block h-full w-1/3 animate-sweep bg-product" />
          </span>
        )}
      </p>
    </article>
  );
}

/** A stored artifact as a plain tile: its text, never rendered as markup. */
export function ArtifactTile({ artifact }: { artifact: ArtifactRecord }) {
  const content = artifact.content.length > PREVIEW_CHARS ? artifact.content.slice(0, PREVIEW_CHARS) + "…" : artifact.content;
  return (
    <Tile
      title={artifact.name}
      badge={`${(artifact.type || "txt").toUpperCase()} · v${artifact.version}`}
      strip={typeof artifact.metadata?.markovianRunId === "string" ? <MarkovianRunStrip runId={artifact.metadata.markovianRunId} /> : undefined}
    >
      {content}
    </Tile>
  );
}

/** The run's artifacts, followed while busy by streaming and waiting tiles. */
export function ArtifactGrid({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  const artifacts = screen.artifacts.value;
  const busy = run !== null && screen.inFlight.value && screen.activeRunId.value === run.id;
  if (artifacts.length === 0 && !busy) {
    return (
      <div class="flex h-full items-center justify-center">
        <p class="font-display text-sm tracking-wide text-text-soft">Ready for your first zorne command...</p>
      </div>
    );
  }
  const placeholders = busy
    ? placeholderCounts(run?.prompt ?? "", artifacts.length, run, screen.liveView.value)
    : { streaming: [], running: 0, pending: 0 };
  const sorted = [...artifacts].sort((a, b) => Number(!!b.metadata?.pinned) - Number(!!a.metadata?.pinned));
  return (
    <div class="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-3 p-4">
      {sorted.map((artifact) => (
        <ArtifactTile key={artifact.id} artifact={artifact} />
      ))}
      {placeholders.streaming.map(([taskId, text]) => (
        <Tile key={`stream-${taskId}`} title={taskId} badge="streaming" tone="running">
          {text.slice(-PREVIEW_CHARS)}
        </Tile>
      ))}
      {Array.from({ length: placeholders.running }, (_, i) => (
        <Tile key={`running-${i}`} title="Working…" badge="running" tone="running">
          {""}
        </Tile>
      ))}
      {Array.from({ length: placeholders.pending }, (_, i) => (
        <Tile key={`pending-${i}`} title="Waiting" badge="pending" tone="pending">
          {""}
        </Tile>
      ))}
    </div>
  );
}
