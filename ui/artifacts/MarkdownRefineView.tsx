// The Markdown viewer with refining: the rendered document, choosing blocks or
// text to refine, the refine bar and toolbar, undo and redo of applied
// changes, and the dialog and review of each job. Page thread only.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { scanMarkdownBlocks } from "./markdownBlocks";
import { markBlocks } from "./markdownBlockMarks";
import { MarkdownDiffReview } from "./MarkdownDiffReview";
import { MarkdownJobChips } from "./MarkdownJobChips";
import { newJobId, type MarkdownJob } from "./markdownJobs";
import { MarkdownRefineDialog, type RefineRequest } from "./MarkdownRefineDialog";
import { buildSelection, routedRefineModelName, type SourceRange } from "./markdownRefine";
import { renderMarkdown } from "./markdownRender";
import { saveProducedFile } from "./saveProducedFile";
import * as history from "./valueHistory";
import { ViewerButton } from "./ViewerButton";
import { isTextEntry } from "./textEntry";
import { useMarkdownJobRunner } from "./useMarkdownJobRunner";

export const DICE_TEXT = "Surprise me. Improve this section however you see fit while keeping the document's voice and intent intact.";
const RETRY_FEEDBACK = "The previous version missed the intent — try again.";
/** The name shown when no model is routed to code generation. */
export const FALLBACK_MODEL_LABEL = "Gemini 3 Flash";
const CONFIRM_MS = 3000;

export interface MarkdownRefineViewProps {
  source: string;
  onApplyPreview: (markdown: string) => void;
  onApplyAndSave?: (markdown: string) => void;
}

/** A Markdown document rendered with its blocks open to refining by a model, reviewed as a line diff. */
export function MarkdownRefineView({ source, onApplyPreview, onApplyAndSave }: MarkdownRefineViewProps) {
  const [draft, setDraft] = useState(() => history.createHistory<string | null>(null));
  const [refining, setRefining] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [ranges, setRanges] = useState<SourceRange[]>([]);
  const view = useRef<HTMLDivElement>(null);
  const [dialog, setDialog] = useState<RefineRequest | null>(null);
  const [jobs, setJobs] = useState<MarkdownJob[]>([]);
  const [reviewId, setReviewId] = useState<string | null>(null);
  const [feedback, setFeedback] = useState("");
  /** The outcome of the last download line clicked in the text. */
  const [fileStatus, setFileStatus] = useState("");
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const [confirmDrop, setConfirmDrop] = useState(false);
  const [modelLabel, setModelLabel] = useState(FALLBACK_MODEL_LABEL);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  useEffect(() => {
    routedRefineModelName()
      .then((name) => live.current && name && setModelLabel(name))
      .catch((error) => console.warn("[MarkdownRefine] reading the code route failed", error));
  }, []);

  const sourceKey = source.length + ":" + source.slice(0, 32);
  useEffect(() => setDraft(history.createHistory<string | null>(null)), [sourceKey]);

  const doc = draft.current ?? source;
  const blocks = useMemo(() => scanMarkdownBlocks(doc), [doc]);
  const markup = useMemo(() => markBlocks(renderMarkdown(doc), blocks), [doc, blocks]);

  useMarkdownJobRunner(jobs, setJobs, doc, setReviewId);

  const dropChoice = () => (setChosen(new Set()), setRanges([]));

  // The hovered block is marked on the element itself, so moving the mouse never renders the document again.
  const hovered = useRef<Element | null>(null);
  const markHovered = (block: Element | null) => {
    if (hovered.current === block) return;
    hovered.current?.classList.remove("kz-hovered");
    block?.classList.add("kz-hovered");
    hovered.current = block;
  };
  useEffect(() => {
    if (!refining) markHovered(null);
  }, [refining]);

  const onMouseUp = () => {
    const selected = window.getSelection();
    if (!refining || !selected || selected.isCollapsed || !view.current) return;
    const blockOf = (node: Node | null) => (node instanceof Element ? node : node?.parentElement)?.closest("[data-md-block-id]");
    const [from, to] = [blockOf(selected.anchorNode), blockOf(selected.focusNode)];
    if (!from || !to || !view.current.contains(from) || !view.current.contains(to)) return;
    const indices = [from, to].map((element) => blocks.findIndex((block) => block.blockId === element.getAttribute("data-md-block-id"))).sort((a, b) => a - b);
    if (indices[0]! < 0) return;
    const spanned = blocks.slice(indices[0], indices[1]! + 1);
    const startOffset = spanned[0]!.startOffset;
    const endOffset = spanned[spanned.length - 1]!.endOffset;
    setChosen((current) => new Set([...current, ...spanned.map((block) => block.blockId)]));
    setRanges((current) => [...current, { startOffset, endOffset, excerpt: doc.slice(startOffset, endOffset).slice(0, 200) }]);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && dialog) return setDialog(null);
      if (event.key === "Escape" && reviewId) return setReviewId(null);
      if (isTextEntry(event.target)) return;
      if (event.key === "Escape" && refining) {
        if (chosen.size || ranges.length) dropChoice();
        else setRefining(false);
        return;
      }
      if (!(event.ctrlKey || event.metaKey) || !view.current?.isConnected) return;
      const key = event.key.toLowerCase();
      if (key === "z" && !event.shiftKey) setDraft(history.undo);
      else if (key === "y" || (key === "z" && event.shiftKey)) setDraft(history.redo);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [refining, dialog, reviewId, chosen, ranges]);

  const onClick = (event: MouseEvent) => {
    const fileLink = refining ? null : (event.target as Element).closest?.("[data-produced-file]");
    if (fileLink) {
      event.preventDefault();
      const name = (fileLink.textContent ?? "").replace(/^Download\s+/, "").trim() || "file";
      saveProducedFile({ name, address: fileLink.getAttribute("data-produced-file")! }).then(
        (outcome) => live.current && setFileStatus(outcome === "saved" ? "Saved " + name : ""),
        (error) => live.current && setFileStatus("Save failed: " + (error instanceof Error ? error.message : String(error))),
      );
      return;
    }
    if (!refining) return;
    const block = (event.target as Element).closest("[data-md-block-id]");
    if (!block) return;
    event.preventDefault();
    event.stopPropagation();
    const id = block.getAttribute("data-md-block-id")!;
    const add = event.shiftKey || event.ctrlKey || event.metaKey;
    setChosen((current) => {
      const next = new Set(add ? current : []);
      if (current.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  const submit = () => {
    if (!dialog) return;
    const selection = buildSelection(blocks, chosen, ranges, dialog.scope);
    if (!selection) return;
    setJobs((list) => [...list, { id: newJobId(), selection, mode: dialog.mode, instruction: dialog.instruction, modelLabel, status: "pending" }]);
    dropChoice();
    setDialog(null);
  };

  const review = jobs.find((job) => job.id === reviewId && job.preview);
  const applyReview = (save: boolean) => {
    if (!review?.preview) return;
    const refined = review.preview.refinedMarkdown;
    setDraft((current) => history.push(current, refined));
    onApplyPreview(refined);
    if (save) onApplyAndSave?.(refined);
    setJobs((list) => list.filter((job) => job.id !== review.id));
    setReviewId(null);
  };
  const retryReview = () => {
    if (!review) return;
    const instruction = review.instruction + "\nFeedback: " + (feedback.trim() || RETRY_FEEDBACK);
    setJobs((list) => [...list.filter((job) => job.id !== review.id), { id: review.id + "-r", selection: review.selection, mode: review.mode, instruction, modelLabel: review.modelLabel, status: "pending" }]);
    setReviewId(null);
    setFeedback("");
  };
  const discardReview = () => {
    if (!review) return;
    if (!confirmDiscard) {
      setConfirmDiscard(true);
      setTimeout(() => live.current && setConfirmDiscard(false), CONFIRM_MS);
      return;
    }
    setConfirmDiscard(false);
    setJobs((list) => list.filter((job) => job.id !== review.id));
    setReviewId(null);
  };

  const count = chosen.size;
  return (
    <div class="flex h-full min-h-0 flex-col" data-testid="markdown-refine-view">
      <div class="flex shrink-0 flex-wrap items-center gap-1 border-b border-rule-soft px-2 py-1">
        <ViewerButton
          label={refining ? "Exit refine" : "Refine"}
          title={refining ? "Exit Refine mode (Esc)" : "Refine — select text or blocks and describe a change"}
          pressed={refining}
          onClick={() => (setRefining(!refining), dropChoice())}
        />
        {history.canUndo(draft) && <ViewerButton label="↶" title="Undo refine (Ctrl/⌘+Z)" onClick={() => setDraft(history.undo)} />}
        {history.canRedo(draft) && <ViewerButton label="↷" title="Redo refine (Ctrl/⌘+Shift+Z)" onClick={() => setDraft(history.redo)} />}
        {draft.current !== null && (
          <ViewerButton
            label={confirmDrop ? "Really discard?" : "Discard refine"}
            title={confirmDrop ? "Click again — this permanently discards all refine work" : "Discard refine"}
            onClick={() => {
              if (!confirmDrop) {
                setConfirmDrop(true);
                setTimeout(() => live.current && setConfirmDrop(false), CONFIRM_MS);
                return;
              }
              setConfirmDrop(false);
              setDraft(history.createHistory<string | null>(null));
            }}
          />
        )}
        {draft.current !== null && onApplyAndSave && (
          <ViewerButton
            label="Save changes"
            title="Save draft back to the artifact"
            onClick={() => (onApplyAndSave(draft.current!), setDraft(history.createHistory<string | null>(null)))}
          />
        )}
        {fileStatus && (
          <span role="status" class="text-[11px] text-text-mute" data-testid="file-link-status">
            {fileStatus}
          </span>
        )}
        <MarkdownJobChips
          jobs={jobs}
          reviewId={reviewId}
          onView={setReviewId}
          onRemove={(id) => setJobs((list) => list.filter((entry) => entry.id !== id))}
          onClear={() => setJobs((list) => list.filter((entry) => entry.status === "running"))}
        />
      </div>
      {refining && (
        <div class="flex shrink-0 items-center gap-2 bg-surface-2 px-3 py-1 text-xs" data-testid="refine-bar">
          {count === 0 ? (
            <span>Click a block, drag-select text, or Shift-click to add. Esc to exit refine.</span>
          ) : (
            <>
              <span>
                {count + " block" + (count === 1 ? "" : "s") + (ranges.length ? " · " + ranges.length + " text range" + (ranges.length === 1 ? "" : "s") : "")}
              </span>
              <button type="button" title="Comment & rewrite" onClick={() => setDialog({ mode: "comment", scope: "selection_only", instruction: "" })}>
                Comment
              </button>
              <button type="button" title="Dice — let the model surprise you" onClick={() => setDialog({ mode: "dice", scope: "selection_only", instruction: DICE_TEXT })}>
                Dice
              </button>
              <button type="button" onClick={dropChoice}>
                Cancel
              </button>
            </>
          )}
        </div>
      )}
      <style>{`[data-testid="markdown-refine-view"] [data-md-block-id].kz-hovered{outline:2px solid #22d3ee}[data-testid="markdown-refine-view"] [data-md-block-id].kz-chosen{outline:2px solid #14b8a6;background:rgba(20,184,166,0.08)}`}</style>
      <div
        class="kz-markdown min-h-0 flex-1 overflow-y-auto p-4 text-sm leading-relaxed"
        data-testid="markdown-preview"
        onClickCapture={onClick}
        onMouseUp={onMouseUp}
        onMouseOver={(event) => markHovered(refining ? ((event.target as Element).closest?.("[data-md-block-id]") ?? null) : null)}
        onMouseLeave={() => markHovered(null)}
        ref={(element) => {
          view.current = element;
          element?.querySelectorAll("[data-md-block-id]").forEach((node) => node.classList.toggle("kz-chosen", chosen.has(node.getAttribute("data-md-block-id")!)));
        }}
        dangerouslySetInnerHTML={{ __html: markup }}
      />
      {dialog && (
        <MarkdownRefineDialog
          request={dialog}
          chosenBlocks={blocks.filter((block) => chosen.has(block.blockId))}
          ranges={ranges}
          modelLabel={modelLabel}
          onChange={setDialog}
          onSubmit={submit}
          onClose={() => setDialog(null)}
        />
      )}
      {review?.preview && <MarkdownDiffReview job={review} feedback={feedback} onFeedback={setFeedback} confirmDiscard={confirmDiscard} onApply={applyReview} onRetry={retryReview} onDiscard={discardReview} onClose={() => setReviewId(null)} canSave={!!onApplyAndSave} />}
    </div>
  );
}
