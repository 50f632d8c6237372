import { useEffect, useState } from "preact/hooks";
import { CodeEditor } from "./CodeEditor";
import { ViewerButton } from "./ViewerButton";
import { downloadArtifact } from "./downloadArtifact";
import * as history from "./valueHistory";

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

function inTextField(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  return !!element && (element.tagName === "INPUT" || element.tagName === "TEXTAREA");
}

/** An HTML artifact as a live page in a sandboxed frame, or as editable source, with undo and save. */
export function HtmlViewer({ initialHtml, onSave, name = "Artifact", viewMode, onViewModeChange }: HtmlViewerProps) {
  const [ownMode, setOwnMode] = useState<HtmlViewMode>("preview");
  const mode = viewMode ?? ownMode;
  const setMode = (next: HtmlViewMode) => (onViewModeChange ? onViewModeChange(next) : setOwnMode(next));
  const [doc, setDoc] = useState(() => history.createHistory(initialHtml));
  const [outside, setOutside] = useState<string | null>(null);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");

  useEffect(() => {
    setDoc((current) => {
      if (history.canUndo(current) && current.current !== initialHtml) {
        setOutside(initialHtml);
        return current;
      }
      setOutside(null);
      return history.reset(initialHtml);
    });
  }, [initialHtml]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (inTextField(event.target) || !(event.ctrlKey || event.metaKey)) return;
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
    <div class="flex h-full min-h-0 flex-col">
      <div class="flex shrink-0 flex-wrap items-center gap-1 border-b border-rule-soft px-2 py-1">
        <ViewerButton label="Live" pressed={mode === "preview"} onClick={() => setMode("preview")} />
        <ViewerButton label="Code" pressed={mode === "code"} onClick={() => setMode("code")} />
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
          <iframe title="Universal Preview" sandbox={PREVIEW_SANDBOX} srcdoc={doc.current} class="h-full w-full border-0 bg-white" />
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
    </div>
  );
}
