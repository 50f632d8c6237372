// The review of a finished Markdown refine: the line diff of the result
// against the draft it started from, added lines green and removed lines red,
// with retry, discard and the two ways to apply it.

import { useMemo } from "preact/hooks";
import type { MarkdownJob } from "./markdownJobs";
import { lineDiff, type DiffLine } from "./markdownRefine";

const LINE_TONES: Record<DiffLine["sign"], string> = {
  "+": "bg-emerald-500/15 text-emerald-900 dark:text-emerald-200",
  "−": "bg-red-500/15 text-red-900 dark:text-red-200",
  " ": "text-text-mute",
};

export interface MarkdownDiffReviewProps {
  job: MarkdownJob;
  feedback: string;
  onFeedback: (text: string) => void;
  confirmDiscard: boolean;
  canSave: boolean;
  onApply: (save: boolean) => void;
  onRetry: () => void;
  onDiscard: () => void;
  onClose: () => void;
}

export function MarkdownDiffReview(props: MarkdownDiffReviewProps) {
  const preview = props.job.preview!;
  const diff = useMemo(() => lineDiff(preview.before, preview.refinedMarkdown), [preview]);
  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="dialog" aria-label="Refine preview" onClick={(event) => event.target === event.currentTarget && props.onClose()}>
      <div class="flex max-h-[90vh] w-[48rem] flex-col gap-2 rounded-lg bg-card p-4 text-xs">
        <h2 class="text-sm font-semibold">
          <span data-testid="diff-counts">
            <span class="text-emerald-700 dark:text-emerald-300">{`+${diff.added} added`}</span>
            {" · "}
            <span class="text-red-700 dark:text-red-300">{`−${diff.removed} removed`}</span>
          </span>
          <span class="ml-2 font-normal text-text-mute" data-testid="diff-model">{props.job.modelLabel}</span>
        </h2>
        {preview.notes && <div class="rounded bg-amber-100 px-2 py-1 text-amber-900">{preview.notes}</div>}
        <div class="min-h-0 flex-1 overflow-auto font-mono" data-testid="diff-hunks">
          {diff.hunks.length === 0
            ? "No textual difference."
            : diff.hunks.map((hunk, index) => (
                <pre key={index} class="mb-2 overflow-hidden rounded border border-rule-soft">
                  {hunk.map((line, at) => (
                    <div key={at} class={"whitespace-pre-wrap px-2 " + LINE_TONES[line.sign]} data-sign={line.sign}>
                      {line.sign + " " + line.text}
                    </div>
                  ))}
                </pre>
              ))}
        </div>
        <div class="flex gap-2">
          <input
            class="flex-1 rounded border border-rule px-2"
            placeholder="Try again with feedback… (Enter to retry)"
            value={props.feedback}
            onInput={(event) => props.onFeedback((event.target as HTMLInputElement).value)}
            onKeyDown={(event) => event.key === "Enter" && props.onRetry()}
          />
          <button type="button" onClick={props.onRetry}>
            Try again
          </button>
        </div>
        <div class="flex justify-end gap-2">
          <button type="button" onClick={props.onDiscard}>
            {props.confirmDiscard ? "Really discard this result?" : "Discard"}
          </button>
          <button type="button" title="Apply to the in-memory draft — you can keep refining and save later" onClick={() => props.onApply(false)}>
            Apply preview
          </button>
          {props.canSave && (
            <button type="button" title="Apply AND persist back to the artifact immediately" onClick={() => props.onApply(true)}>
              Apply & save
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
