import { useEffect, useRef, useState } from "preact/hooks";
import type { PendingReview } from "./htmlRefineQueue";
import { PreviewFrame } from "./previewFrame";

export const DISCARD_CONFIRM_MS = 3000;

/** The review frames run the documents' scripts, never with the page's origin. */
const REVIEW_SANDBOX = "allow-scripts";

export interface HtmlRefineReviewProps {
  review: PendingReview;
  onApply: () => void;
  onDiscard: () => void;
  onRetry: (feedback: string) => void;
  onHide?: () => void;
}

/** "Review refinement": the document before and after one element refine, side by side. */
export function HtmlRefineReview({ review, onApply, onDiscard, onRetry, onHide }: HtmlRefineReviewProps) {
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [feedback, setFeedback] = useState("");
  const [confirming, setConfirming] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(confirmTimer.current), []);

  const discard = () => {
    if (!confirming) {
      setConfirming(true);
      confirmTimer.current = setTimeout(() => setConfirming(false), DISCARD_CONFIRM_MS);
      return;
    }
    clearTimeout(confirmTimer.current);
    onDiscard();
  };
  const frame = (title: string, html: string) => (
    <div class="flex min-h-0 flex-1 flex-col">
      <div class="px-1 pb-1 font-mono text-[11px] text-text-mute">{title}</div>
      <PreviewFrame title={title} sandbox={REVIEW_SANDBOX} html={html} class="min-h-0 flex-1 border border-rule bg-white" />
    </div>
  );

  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-6" role="dialog" aria-label="Review refinement">
      <div class="flex h-full w-full max-w-6xl flex-col gap-2 rounded-lg bg-card p-4 shadow-xl">
        <div class="flex items-center gap-2">
          <h2 class="text-sm font-semibold text-text-strong">Review refinement</h2>
          <code class="truncate text-[11px] text-text-mute" data-testid="review-selector">{review.selector}</code>
          <span class="truncate text-[11px] text-text-mute" data-testid="review-model">{review.modelLabel}</span>
          <button
            type="button"
            class="ml-auto rounded px-2 text-text-mute hover:bg-surface-3"
            title={onHide ? "Hide — review later from the refine panel" : "Discard"}
            onClick={() => (onHide ? onHide() : onDiscard())}
          >
            ×
          </button>
        </div>
        <div class="text-xs">
          <div class="font-semibold text-text-default">Instruction</div>
          <div class="whitespace-pre-wrap text-text-mute">{review.instruction}</div>
        </div>
        <div class="flex min-h-0 flex-1 gap-3">
          {frame("Before", review.before)}
          {frame("After", review.after)}
        </div>
        {feedbackOpen && (
          <textarea
            class="rounded border border-rule p-2 text-xs"
            placeholder="What did the model miss? (Ctrl+Enter to retry)"
            value={feedback}
            onInput={(event) => setFeedback((event.target as HTMLTextAreaElement).value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                event.preventDefault();
                onRetry(feedback);
              }
            }}
          />
        )}
        <div class="flex justify-end gap-2 text-xs">
          <button type="button" class="rounded border border-rule px-3 py-1" onClick={discard}>
            {confirming ? "Really discard?" : "Discard"}
          </button>
          <button type="button" class="rounded border border-rule px-3 py-1" onClick={() => (feedbackOpen ? onRetry(feedback) : setFeedbackOpen(true))}>
            {feedbackOpen ? "Retry" : "Try again with feedback"}
          </button>
          <button type="button" class="rounded bg-product px-3 py-1 text-white" onClick={onApply}>
            Apply
          </button>
        </div>
      </div>
    </div>
  );
}
