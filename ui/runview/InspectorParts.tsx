// The building blocks of the task inspector's panes: a task's status chip, a
// titled section, a labelled field and an artifact's preview. Page thread only.

import type { ComponentChildren } from "preact";
import type { Artifact, TaskStatus } from "../app/types";
import { contentPreview } from "./inspectorText";

const STATUS_LABELS: Record<TaskStatus, { label: string; icon: string; tone: string }> = {
  queued: { label: "Queued", icon: "○", tone: "bg-slate-100 text-slate-700" },
  running: { label: "Running", icon: "◐", tone: "bg-cyan-100 text-cyan-800" },
  done: { label: "Done", icon: "●", tone: "bg-emerald-100 text-emerald-800" },
  failed: { label: "Failed", icon: "✕", tone: "bg-red-100 text-red-800" },
  aborted: { label: "Aborted", icon: "■", tone: "bg-amber-100 text-amber-800" },
};

/** A task's status as a coloured chip. */
export function StatusChip({ status }: { status: TaskStatus }) {
  const entry = STATUS_LABELS[status];
  return (
    <span class={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] font-medium ${entry.tone}`}>
      {entry.icon} {entry.label}
    </span>
  );
}

export function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="border-t border-rule-soft py-3">
      <h3 class="mb-2 font-mono text-[10px] uppercase tracking-widest text-text-soft">{title}</h3>
      <div class="flex flex-col gap-1 text-xs text-text-default">{children}</div>
    </section>
  );
}

export function Field({ label, children, title }: { label: string; children: ComponentChildren; title?: string }) {
  return (
    <div class="flex gap-2" title={title}>
      <span class="w-44 shrink-0 text-text-mute">{label}</span>
      <span class="min-w-0 flex-1 break-words">{children}</span>
    </div>
  );
}

/** The head of an artifact's content, with a link that opens it whole. */
export function ArtifactPreview({ artifact, onOpen }: { artifact: Artifact; onOpen: (id: string) => void }) {
  return (
    <>
      <div class="flex items-center gap-2">
        <span class="text-text-mute">Artifact preview</span>
        <button type="button" class="text-product underline" onClick={() => onOpen(artifact.id)}>
          Open in inspector
        </button>
      </div>
      <pre class="max-h-64 overflow-auto whitespace-pre-wrap rounded bg-surface-3 p-2 font-mono text-[11px]">{contentPreview(artifact.content)}</pre>
    </>
  );
}
