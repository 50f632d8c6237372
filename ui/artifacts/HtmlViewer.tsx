import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { CodeEditor } from "./CodeEditor";
import { HtmlRefinePanel, type ChosenElement } from "./HtmlRefinePanel";
import { HtmlRefineReview } from "./HtmlRefineReview";
import * as queue from "./htmlRefineQueue";
import { newBridgeNonce, parseFrameMessage, previewDocument, SET_REFINE_MODE } from "./refineBridge";
import { PreviewFrame } from "./previewFrame";
import { ViewerButton } from "./ViewerButton";
import { downloadArtifact } from "./downloadArtifact";
import * as history from "./valueHistory";
import { isTextEntry, keysBelongToField } from "./textEntry";

export type HtmlViewMode = "preview" | "code";

/** The preview frame's sandbox: scripts, forms, pop-ups and dialogs, never the page's origin. */
export const PREVIEW_SANDBOX = "allow-scripts allow-forms allow-popups allow-modals";

export interface HtmlViewerProps {
  initialHtml: string;
  onSave?: (html: string) => void;
  name?: string;
  viewMode?: HtmlViewMode;
  onViewModeChange?: (mode: HtmlViewMode) => void;
}

/** An HTML artifact as a live page in a sandboxed frame, or as editable source, with undo and save. */
export function HtmlViewer({ initialHtml, onSave, name = "Artifact", viewMode, onViewModeChange }: HtmlViewerProps) {
  const [ownMode, setOwnMode] = useState<HtmlViewMode>("preview");
  const mode = viewMode ?? ownMode;
  const setMode = (next: HtmlViewMode) => (onViewModeChange ? onViewModeChange(next) : setOwnMode(next));
  const [doc, setDoc] = useState(() => history.createHistory(initialHtml));
  const [outside, setOutside] = useState<string | null>(null);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const [refineMode, setRefineMode] = useState(false);
  const [chosen, setChosen] = useState<ChosenElement | null>(null);
  const [instruction, setInstruction] = useState("");
  const [jobs, setJobs] = useState<queue.RefineJob[]>([]);
  const [review, setReview] = useState<queue.PendingReview | null>(null);
  const [reviewHidden, setReviewHidden] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [offered, setOffered] = useState({ models: [queue.BUNDLED_REFINE_MODEL], initialId: queue.BUNDLED_REFINE_MODEL.id });
  const [pickedModelId, setPickedModelId] = useState<string | null>(null);
  const models = offered.models;
  const modelId = pickedModelId && models.some((model) => model.id === pickedModelId) ? pickedModelId : offered.initialId;
  const nonce = useMemo(newBridgeNonce, []);
  const frame = useRef<HTMLIFrameElement>(null);
  const live = useRef(true);
  const docRef = useRef(doc);
  docRef.current = doc;
  const refineRef = useRef(refineMode);
  refineRef.current = refineMode;
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;
  const reviewRef = useRef(review);
  reviewRef.current = review;
  const reviewHiddenRef = useRef(reviewHidden);
  reviewHiddenRef.current = reviewHidden;
  const fullscreenRef = useRef(fullscreen);
  fullscreenRef.current = fullscreen;

  const postRefineMode = () => frame.current?.contentWindow?.postMessage({ type: SET_REFINE_MODE, enabled: refineRef.current }, "*");

  const jobsRef = useRef(jobs);
  jobsRef.current = jobs;

  // Closing the viewer drops the queue, so its running call is stopped too.
  useEffect(
    () => () => {
      live.current = false;
      const running = jobsRef.current.find((job) => job.status === "running");
      if (running) queue.cancelRefine(running.id);
    },
    [],
  );
  useEffect(() => {
    if (!refineMode) return;
    void queue.refineModels().then((listed) => live.current && setOffered(listed));
  }, [refineMode]);
  const chosenModel = () => models.find((model) => model.id === modelId) ?? queue.BUNDLED_REFINE_MODEL;
  useEffect(postRefineMode, [refineMode]);
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const message = parseFrameMessage(event.data, nonce);
      if (message?.type === "BRIDGE_READY") postRefineMode();
      else if (message?.type === "ELEMENT_SELECTED" && refineRef.current) setChosen({ selector: message.selector, outerHTML: message.outerHTML });
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [nonce]);

  useEffect(() => {
    const job = queue.jobToStart(jobs, review !== null);
    if (!job) return;
    setJobs((current) => queue.withStatus(current, job.id, "running"));
    const before = docRef.current.current;
    const stillQueued = (list: queue.RefineJob[]) => list.some((entry) => entry.id === job.id);
    queue
      .refineHtml({ fullHtml: before, selector: job.selector, outerHTML: job.outerHTML, instruction: job.instruction, modelId: job.modelId, callId: job.id })
      .then((after) => {
        if (!live.current) return;
        setJobs((current) => {
          if (!stillQueued(current)) return current;
          setReview({ jobId: job.id, before, after, instruction: job.instruction, selector: job.selector, outerHTML: job.outerHTML, modelId: job.modelId, modelLabel: job.modelLabel });
          setReviewHidden(false);
          return current.filter((entry) => entry.id !== job.id);
        });
      })
      .catch((error) => {
        if (live.current) setJobs((current) => queue.withStatus(current, job.id, "error", queue.errorText(error)));
      });
  }, [jobs, review]);

  const submit = () => {
    if (!chosen || !instruction.trim()) return;
    setJobs((current) => [...current, queue.newJob(chosen.selector, chosen.outerHTML, instruction, chosenModel())]);
    setChosen(null);
    setInstruction("");
  };
  const toggleRefine = () => {
    if (!refineMode && mode !== "preview") setMode("preview");
    setRefineMode(!refineMode);
    if (refineMode) setChosen(null);
  };

  // A new stored document: the viewer's own save coming back keeps the history; over unsaved work (typed,
  // refined or undone) it waits behind the conflict banner; otherwise it replaces the document.
  const stored = useRef(initialHtml);
  useEffect(() => {
    const before = stored.current;
    stored.current = initialHtml;
    const current = docRef.current.current;
    if (current === initialHtml) {
      setOutside(null);
      return;
    }
    if (current !== before) {
      setOutside(initialHtml);
      return;
    }
    setOutside(null);
    setDoc(history.reset(initialHtml));
  }, [initialHtml]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !keysBelongToField(event.target)) {
        if (reviewRef.current && !reviewHiddenRef.current) setReviewHidden(true);
        else if (refineRef.current) chosenRef.current ? setChosen(null) : setRefineMode(false);
        else if (fullscreenRef.current) setFullscreen(false);
        return;
      }
      if (isTextEntry(event.target) || !(event.ctrlKey || event.metaKey)) return;
      const key = event.key.toLowerCase();
      if (key === "z" && !event.shiftKey) setDoc(history.undo);
      else if (key === "y" || (key === "z" && event.shiftKey)) setDoc(history.redo);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const copyHtml = async () => {
    try {
      await navigator.clipboard.writeText(doc.current);
      setCopy("copied");
      setTimeout(() => setCopy("idle"), 1500);
    } catch {
      setCopy("failed");
      setTimeout(() => setCopy("idle"), 2500);
    }
  };
  const dirty = doc.current !== initialHtml;

  return (
    <div class={fullscreen ? "fixed inset-0 z-50 flex flex-col bg-paper" : "relative flex h-full min-h-0 flex-col"} data-fullscreen={fullscreen || undefined}>
      <div class="flex shrink-0 flex-wrap items-center gap-1 border-b border-rule-soft px-2 py-1">
        <ViewerButton label="Live" pressed={mode === "preview"} onClick={() => setMode("preview")} />
        <ViewerButton label="Code" pressed={mode === "code"} onClick={() => setMode("code")} />
        <ViewerButton label="Refine" title="Refine" pressed={refineMode} onClick={toggleRefine} />
        <span class="mx-1 h-4 w-px bg-rule" />
        <ViewerButton label="↶" title="Undo (Ctrl+Z)" disabled={!history.canUndo(doc)} onClick={() => setDoc(history.undo)} />
        <ViewerButton label="↷" title="Redo (Ctrl+Shift+Z)" disabled={!history.canRedo(doc)} onClick={() => setDoc(history.redo)} />
        <ViewerButton
          label={copy === "idle" ? "Copy" : copy}
          title={copy === "failed" ? "Copy failed — select the code manually" : "Copy HTML"}
          onClick={() => void copyHtml()}
        />
        <ViewerButton
          label="Download"
          title="Download HTML"
          onClick={() =>
            void downloadArtifact({ name, type: "html", content: doc.current }).catch((error) => console.error("[HtmlViewer] download failed", error))
          }
        />
        <ViewerButton label="⤢" title={fullscreen ? "Exit fullscreen (Esc)" : "Fullscreen"} pressed={fullscreen} onClick={() => setFullscreen(!fullscreen)} />
        {onSave && (
          <span class="ml-auto">
            <ViewerButton
              label={dirty ? "Save changes" : "Saved"}
              title={dirty ? "Save changes back to the artifact" : "No unsaved changes"}
              disabled={!dirty}
              onClick={() => onSave(doc.current)}
            />
          </span>
        )}
      </div>
      {outside !== null && (
        <div class="flex shrink-0 items-center gap-2 bg-amber-100 px-3 py-1.5 text-xs text-amber-900" role="alert">
          <span class="flex-1">This artifact was updated outside the editor while you have unsaved edits.</span>
          <button type="button" class="underline" onClick={() => (setDoc(history.reset(outside)), setOutside(null))}>
            Load new version (discards edits)
          </button>
          <button type="button" class="underline" onClick={() => setOutside(null)}>
            Keep my edits
          </button>
        </div>
      )}
      <div class="min-h-0 flex-1">
        {mode === "preview" ? (
          <PreviewFrame
            frameRef={frame}
            title="Universal Preview"
            sandbox={PREVIEW_SANDBOX}
            html={previewDocument(doc.current, nonce)}
            onLoad={postRefineMode}
            class="h-full w-full border-0 bg-white"
          />
        ) : (
          <CodeEditor
            value={doc.current}
            language="html"
            label="HTML"
            onChange={(text) => setDoc((current) => history.set(current, text))}
            onSave={(text) => {
              setDoc((current) => history.push(current, text));
              onSave?.(text);
            }}
          />
        )}
      </div>
      {refineMode && (
        <HtmlRefinePanel
          chosen={chosen}
          instruction={instruction}
          jobs={jobs}
          models={models}
          modelId={modelId}
          onModel={setPickedModelId}
          onDropChosen={() => setChosen(null)}
          onInstruction={setInstruction}
          onSubmit={submit}
          onRemoveJob={(job) => {
            if (job.status === "running") queue.cancelRefine(job.id);
            setJobs((current) => current.filter((entry) => entry.id !== job.id));
          }}
          onRetryJob={(job) => setJobs((current) => queue.withStatus(current, job.id, "pending"))}
          onClearQueue={() => setJobs(queue.clearQueue)}
        />
      )}
      {review && reviewHidden && (
        <button
          type="button"
          class="absolute bottom-4 right-4 z-40 rounded-full border border-product bg-card px-3 py-1 text-xs text-product shadow"
          onClick={() => setReviewHidden(false)}
        >
          Review pending refine
        </button>
      )}
      {review && !reviewHidden && (
        <HtmlRefineReview
          review={review}
          onApply={() => (setDoc((current) => history.push(current, review.after)), setReview(null))}
          onDiscard={() => setReview(null)}
          onHide={() => setReviewHidden(true)}
          onRetry={(feedback) => {
            setReview(null);
            setJobs((current) => [
              ...current,
              queue.newJob(review.selector, review.outerHTML, queue.retryInstruction(review.instruction, feedback), { id: review.modelId, label: review.modelLabel }),
            ]);
          }}
        />
      )}
    </div>
  );
}
