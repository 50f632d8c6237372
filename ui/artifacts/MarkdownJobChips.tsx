// The refine jobs of a Markdown view as chips: a mark of their state, their
// mode, their instruction (or error), "view" for a result whose review is
// closed, and removal one by one or all but the running one at once.

import { CommentIcon, DiceIcon } from "../foundation/icons";
import type { MarkdownJob } from "./markdownJobs";

const STATUS_MARKS: Record<MarkdownJob["status"], { mark: string; label: string; tone: string }> = {
  pending: { mark: "○", label: "Queued", tone: "text-text-mute" },
  running: { mark: "◐", label: "Running", tone: "text-cyan-600 motion-safe:animate-spin" },
  done: { mark: "✓", label: "Done", tone: "text-emerald-600" },
  error: { mark: "✕", label: "Failed", tone: "text-red-600" },
};

const CHIP_TONES: Record<MarkdownJob["status"], string> = {
  pending: "border-rule text-text-mute",
  running: "border-cyan-500/60 text-text-default",
  done: "border-emerald-500/60 text-text-default",
  error: "border-red-500/60 text-red-700 dark:text-red-300",
};

export interface MarkdownJobChipsProps {
  jobs: readonly MarkdownJob[];
  reviewId: string | null;
  onView: (jobId: string) => void;
  onRemove: (jobId: string) => void;
  onClear: () => void;
}

export function MarkdownJobChips({ jobs, reviewId, onView, onRemove, onClear }: MarkdownJobChipsProps) {
  if (jobs.length === 0) return null;
  return (
    <>
      {jobs.map((job) => {
        const status = STATUS_MARKS[job.status];
        return (
          <span key={job.id} class={"flex items-center gap-1 rounded-full border px-2 text-[11px] " + CHIP_TONES[job.status]} data-status={job.status}>
            <span class={"inline-block leading-none " + status.tone} role="img" aria-label={status.label} title={status.label} data-testid="job-status">
              {status.mark}
            </span>
            {job.mode === "dice" ? <DiceIcon label="Dice" /> : <CommentIcon label="Comment" />}
            <span class="max-w-[16rem] truncate">{job.status === "error" ? job.error : job.instruction.slice(0, 64) || "(dice)"}</span>
            {job.status === "done" && reviewId !== job.id && (
              <button type="button" class="underline" onClick={() => onView(job.id)}>
                view
              </button>
            )}
            <button type="button" title="Remove job" aria-label="Remove job" onClick={() => onRemove(job.id)}>
              ×
            </button>
          </span>
        );
      })}
      <button type="button" class="rounded px-1.5 text-[11px] text-text-mute underline hover:text-text-strong" onClick={onClear}>
        Clear queue
      </button>
    </>
  );
}
