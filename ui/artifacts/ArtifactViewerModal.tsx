import { useEffect, useRef, useState } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import type { ArtifactRecord } from "../app/types";
import { judgeOf, viewerMarks } from "./artifactMarks";
import { newVersion } from "./artifactActions";
import { ArtifactTracePanel } from "./ArtifactTracePanel";
import { CodeEditor } from "./CodeEditor";
import { ViewerButton } from "./ViewerButton";
import { keysBelongToField } from "./textEntry";
import { MarkovianRunStrip } from "../chunked/MarkovianRunStrip";
import { downloadArtifact, downloadStatusText } from "./downloadArtifact";
import { HtmlViewer, type HtmlViewMode } from "./HtmlViewer";
import { isHtmlArtifact, toPreviewDocument } from "./htmlContent";
import { languageForArtifact } from "./languageForArtifact";
import { MarkdownRefineView } from "./MarkdownRefineView";
import { ProducedFilesList } from "./ProducedFilesList";

export interface ArtifactViewerProps {
  artifact: ArtifactRecord;
  onClose: () => void;
  onNavigate?: (step: -1 | 1) => void;
  position?: { index: number; total: number };
  /** Rewrites the artifact by the instruction; whether it was applied. Throws the failure. */
  onRefine?: (instruction: string) => Promise<boolean>;
  onUpdate: (record: ArtifactRecord) => void;
}

const DOWNLOAD_STATUS_MS = 4000;
const REFINE_DONE_MS = 2500;
const QUICK_INSTRUCTIONS = ["Make it darker", "Bolder font", "Add more cards", "Mobile view"];

function RefineBox({ onRefine }: { onRefine: (instruction: string) => Promise<boolean> }) {
  const [instruction, setInstruction] = useState("");
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const run = async () => {
    if (running) return;
    setRunning(true);
    setStatus(null);
    try {
      if (await onRefine(instruction)) {
        setInstruction("");
        setStatus("Refine applied.");
        setTimeout(() => setStatus((text) => (text === "Refine applied." ? null : text)), REFINE_DONE_MS);
      }
    } catch (error) {
      setStatus(error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "Refine failed.");
    } finally {
      setRunning(false);
    }
  };
  return (
    <div class="flex shrink-0 flex-col gap-2 border-t border-rule-soft p-3" data-testid="refine-box">
      <span class="font-display text-[11px] font-semibold text-text-strong">Refine &amp; Adapt</span>
      <div class="flex gap-2">
        <textarea
          class="min-h-12 flex-1 resize-none rounded border border-rule bg-card p-2 text-xs"
          placeholder="Describe what to change…  (Cmd/Ctrl+Enter to run)"
          value={instruction}
          onInput={(event) => setInstruction(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              void run();
            }
          }}
        />
        <button
          type="button"
          class="self-end rounded bg-product px-3 py-1.5 text-xs font-semibold text-white disabled:opacity-50"
          disabled={running}
          title={running ? "Running" : undefined}
          onClick={() => void run()}
        >
          {running ? "Rewriting…" : "Re-run"}
        </button>
      </div>
      <div class="flex flex-wrap items-center gap-1">
        {QUICK_INSTRUCTIONS.map((text) => (
          <button key={text} type="button" class="rounded-full border border-rule px-2 py-0.5 text-[10px] text-text-mute" onClick={() => setInstruction(text)}>
            {text}
          </button>
        ))}
        {status && <span class="ml-2 text-[11px] text-text-mute" role="status">{status}</span>}
      </div>
    </div>
  );
}

/** One artifact at a time in a panel from the right: marks, preview or source, refine, download. */
export function ArtifactViewerModal({ artifact, onClose, onNavigate, position, onRefine, onUpdate }: ArtifactViewerProps) {
  const [mode, setMode] = useState<HtmlViewMode>("preview");
  const [fullscreen, setFullscreen] = useState(false);
  const [downloadLine, setDownloadLine] = useState<string | null>(null);
  const downloadTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const html = isHtmlArtifact(artifact);
  const canStep = !!onNavigate && !!position && position.total > 1;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && fullscreen) {
        setFullscreen(false);
        return;
      }
      if (!canStep || keysBelongToField(event.target) || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (event.key === "ArrowLeft" && position!.index > 0) onNavigate!(-1);
      if (event.key === "ArrowRight" && position!.index < position!.total - 1) onNavigate!(1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [canStep, position?.index, position?.total, fullscreen, onNavigate]);
  useEffect(() => () => clearTimeout(downloadTimer.current), []);

  const download = async () => {
    let line: string | null;
    try {
      line = downloadStatusText(await downloadArtifact(artifact));
    } catch (error) {
      line = downloadStatusText({ error: error instanceof Error ? error.message : String(error) });
    }
    clearTimeout(downloadTimer.current);
    setDownloadLine(line);
    if (line) downloadTimer.current = setTimeout(() => setDownloadLine(null), DOWNLOAD_STATUS_MS);
  };

  const marks = viewerMarks(artifact);
  const critique = judgeOf(artifact)?.critique;
  const language = languageForArtifact(artifact.type, artifact.content);

  return (
    <div class="fixed inset-0 z-40 flex justify-end bg-black/30" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div
        role="dialog"
        aria-label={`Artifact ${artifact.name}`}
        data-testid="artifact-viewer"
        class={joinClassNames("flex h-full flex-col bg-paper shadow-2xl", fullscreen ? "w-full" : "w-[min(960px,92vw)]")}
      >
        <header class="flex h-11 shrink-0 items-center gap-2 border-b border-rule px-3">
          <span class="font-mono text-[11px] text-text-soft">#{artifact.id.slice(0, 4)}</span>
          <span class="min-w-0 flex-1 truncate font-display text-sm font-semibold text-text-strong">{artifact.name}</span>
          {canStep && (
            <span class="flex items-center gap-1">
              <ViewerButton label="←" title="Previous artifact (←)" disabled={position!.index === 0} onClick={() => onNavigate!(-1)} />
              <span class="font-mono text-[11px] text-text-mute" data-testid="viewer-position">
                {position!.index + 1}/{position!.total}
              </span>
              <ViewerButton label="→" title="Next artifact (→)" disabled={position!.index >= position!.total - 1} onClick={() => onNavigate!(1)} />
            </span>
          )}
          <span class="flex rounded bg-surface-3 p-0.5">
            {(["preview", "code"] as const).map((entry) => (
              <button
                key={entry}
                type="button"
                aria-pressed={mode === entry}
                class="rounded px-2 py-0.5 text-[11px] text-text-mute aria-pressed:bg-card aria-pressed:text-text-strong"
                onClick={() => setMode(entry)}
              >
                {entry === "preview" ? "Preview" : "Code"}
              </button>
            ))}
          </span>
          <ViewerButton label="⇩" title={html ? "Download HTML + bundled includes (.zip)" : "Download artifact"} onClick={() => void download()} />
          <ViewerButton label="⤢" title={fullscreen ? "Exit fullscreen (Esc)" : "Fullscreen"} onClick={() => setFullscreen(!fullscreen)} />
          <ViewerButton label="✕" title="Close" onClick={onClose} />
        </header>
        {artifact.metadata.markovianRunId && <MarkovianRunStrip runId={artifact.metadata.markovianRunId} />}
        {marks.length > 0 && (
          <div class="flex shrink-0 flex-wrap items-center gap-1.5 border-b border-rule-soft px-3 py-1.5" data-testid="viewer-marks">
            {marks.map((mark) => (
              <span
                key={mark.text}
                title={mark.title}
                class={joinClassNames(
                  "rounded px-1.5 py-0.5 font-mono text-[10px]",
                  mark.tone === "pass" && "bg-emerald-100 text-emerald-800",
                  mark.tone === "fail" && "bg-red-100 text-red-800",
                  mark.tone === "winner" && "bg-amber-100 text-amber-800",
                  mark.tone === "neutral" && "bg-surface-3 text-text-mute",
                )}
              >
                {mark.text}
              </span>
            ))}
            {critique && (
              <p class="w-full text-[11px] italic text-text-mute" title="Written by the judge panel">
                {critique}
              </p>
            )}
          </div>
        )}
        {downloadLine && (
          <p class="shrink-0 px-3 py-1 font-mono text-[11px] text-text-mute" role="status" data-testid="download-status">
            {downloadLine}
          </p>
        )}
        <div class="flex min-h-0 flex-1 flex-col overflow-y-auto">
          {html ? (
            <div class="min-h-0 flex-1">
              <HtmlViewer
                initialHtml={toPreviewDocument(artifact.content)}
                name={artifact.name}
                viewMode={mode}
                onViewModeChange={setMode}
                onSave={(content) => onUpdate(newVersion(artifact, content))}
              />
            </div>
          ) : (
            <>
              <ProducedFilesList content={artifact.content} />
              <div class="h-[60vh] shrink-0 overflow-hidden p-3">
                {mode === "preview" ? (
                  <MarkdownRefineView
                    source={artifact.content}
                    onApplyPreview={(content) => onUpdate(newVersion(artifact, content))}
                    onApplyAndSave={(content) => onUpdate(newVersion(artifact, content))}
                  />
                ) : (
                  <CodeEditor
                    value={artifact.content}
                    language={language}
                    label={artifact.type ? artifact.type.toUpperCase() : "TEXT"}
                    onChange={(content) => onUpdate({ ...artifact, content, updatedAt: Date.now() })}
                    onSave={(content) => onUpdate(newVersion(artifact, content))}
                  />
                )}
              </div>
              <ArtifactTracePanel artifact={artifact} />
            </>
          )}
          {mode === "code" && onRefine && <RefineBox onRefine={onRefine} />}
        </div>
      </div>
    </div>
  );
}
