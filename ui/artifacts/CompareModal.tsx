// Two to four artifacts of the run side by side, with a word diff for two text ones.

import { useState } from "preact/hooks";
import type { ArtifactRecord } from "../app/types";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { comparedArtifacts } from "./compareSelection";
import { isHtmlArtifact, toPreviewDocument } from "./htmlContent";
import { PreviewFrame } from "./previewFrame";
import { wordDiff } from "./wordDiff";

export interface CompareModalProps {
  selection: readonly string[];
  artifacts: readonly ArtifactRecord[];
  /** Leaves the comparison and opens the artifact in the viewer. */
  onOpen: (artifact: ArtifactRecord) => void;
  onClose: () => void;
}

/** Scripts only: no same origin, so a compared page cannot reach this one. */
export const COMPARE_SANDBOX = "allow-scripts";

const COLUMNS: Record<number, string> = { 2: "grid-cols-2", 3: "grid-cols-3", 4: "grid-cols-2 grid-rows-2" };

function DiffView({ first, second }: { first: ArtifactRecord; second: ArtifactRecord }) {
  return (
    <div class="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3" data-testid="compare-diff">
      <p class="flex gap-4 text-[11px] text-text-mute">
        <span>
          <span class="line-through decoration-red-500">removed from</span> "{first.name}"
        </span>
        <span>
          <span class="bg-emerald-500/20">added in</span> "{second.name}"
        </span>
      </p>
      <pre class="whitespace-pre-wrap break-words rounded border border-rule bg-card p-3 font-mono text-[11px] text-text-default">
        {wordDiff(first.content, second.content).map((run, index) =>
          run.kind === "added" ? (
            <ins key={index} class="bg-emerald-500/20 no-underline">
              {run.text}
            </ins>
          ) : run.kind === "removed" ? (
            <del key={index} class="text-red-600 line-through">
              {run.text}
            </del>
          ) : (
            <span key={index}>{run.text}</span>
          ),
        )}
      </pre>
    </div>
  );
}

function Column({ artifact, onOpen }: { artifact: ArtifactRecord; onOpen: () => void }) {
  return (
    <div class="flex min-h-0 min-w-0 flex-col overflow-hidden rounded border border-rule bg-card" data-testid="compare-column">
      <div class="flex shrink-0 items-center gap-2 border-b border-rule-soft px-2 py-1">
        <span class="min-w-0 flex-1 truncate text-xs font-semibold text-text-strong">{artifact.name}</span>
        <span class="font-mono text-[10px] text-text-mute">{artifact.type + " · v" + artifact.version}</span>
        <button type="button" class="rounded border border-rule px-1.5 text-[10px]" title="Open this one in the inspector" onClick={onOpen}>
          Open
        </button>
      </div>
      {isHtmlArtifact(artifact) ? (
        <PreviewFrame title={artifact.name} sandbox={COMPARE_SANDBOX} html={toPreviewDocument(artifact.content)} class="min-h-0 flex-1 border-0 bg-white" />
      ) : (
        <pre class="min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words p-2 font-mono text-[11px] text-text-default">{artifact.content}</pre>
      )}
    </div>
  );
}

export function CompareModal({ selection, artifacts, onOpen, onClose }: CompareModalProps) {
  const [diff, setDiff] = useState(false);
  useEscapeKey(onClose);
  const shown = comparedArtifacts(selection, artifacts);
  if (shown.length < 2) return null;
  const canDiff = shown.length === 2 && !shown.some(isHtmlArtifact);
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-6" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div role="dialog" aria-label="Compare artifacts" class="flex h-full w-full max-w-7xl flex-col overflow-hidden rounded-lg bg-surface-2 shadow-xl">
        <header class="flex shrink-0 items-center gap-3 border-b border-rule-soft px-4 py-2">
          <h2 class="flex-1 font-display text-sm font-semibold text-text-strong">{"Compare artifacts (" + shown.length + ")"}</h2>
          {canDiff && (
            <button
              type="button"
              class={joinClassNames("rounded border px-2 py-0.5 text-[11px]", diff ? "border-product text-product" : "border-rule text-text-mute")}
              title="Toggle a unified word-diff of the two artifacts"
              aria-pressed={diff}
              onClick={() => setDiff(!diff)}
            >
              Diff
            </button>
          )}
          <button type="button" class="text-text-mute hover:text-text-strong" title="Close (Esc)" aria-label="Close (Esc)" onClick={onClose}>
            ✕
          </button>
        </header>
        {canDiff && diff ? (
          <DiffView first={shown[0]!} second={shown[1]!} />
        ) : (
          <div class={joinClassNames("grid min-h-0 flex-1 gap-2 p-3", COLUMNS[shown.length])}>
            {shown.map((artifact) => (
              <Column key={artifact.id} artifact={artifact} onOpen={() => onOpen(artifact)} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
