// The source editor: a CodeMirror view with the language's highlighting, a saved
// baseline ("unsaved" while the text differs from it) and Save by button or Ctrl/Cmd+S.

import { indentWithTab } from "@codemirror/commands";
import { indentUnit, syntaxHighlighting, defaultHighlightStyle } from "@codemirror/language";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { minimalSetup } from "codemirror";
import { useEffect, useRef, useState } from "preact/hooks";
import { languageExtension } from "./codeLanguage";

export interface CodeEditorProps {
  value: string;
  language: string;
  onChange?: (value: string) => void;
  onSave?: (value: string) => void;
  readOnly?: boolean;
  label?: string;
}

const SAVED_MS = 1500;

const darkTheme = EditorView.theme(
  {
    "&": { height: "100%", backgroundColor: "#0f1117", color: "#e2e8f0", fontSize: "12px" },
    ".cm-scroller": { fontFamily: "'JetBrains Mono', ui-monospace, monospace", lineHeight: "1.55" },
    ".cm-content": { padding: "14px", caretColor: "#e2e8f0" },
    "&.cm-focused": { outline: "none" },
    "&.cm-focused .cm-cursor": { borderLeftColor: "#e2e8f0" },
    ".cm-selectionBackground, &.cm-focused .cm-selectionBackground": { backgroundColor: "#334155" },
  },
  { dark: true },
);

function editableState(readOnly: boolean) {
  return [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];
}

export function CodeEditor({ value, language, onChange, onSave, readOnly = false, label }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const compartments = useRef({ language: new Compartment(), editable: new Compartment(), label: new Compartment() });
  const [text, setText] = useState(value);
  const [baseline, setBaseline] = useState(value);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const unsaved = !readOnly && text !== baseline;
  const title = label || language.toUpperCase();

  // The view's handlers read the latest props and state through this.
  const latest = useRef({ onChange, onSave, readOnly, text, baseline });
  latest.current = { onChange, onSave, readOnly, text, baseline };

  const save = () => {
    const { onSave: saveTo, readOnly: locked, text: current, baseline: base } = latest.current;
    if (!saveTo || locked || current === base) return;
    saveTo(current);
    latest.current.baseline = current;
    setBaseline(current);
    setSaved(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    const parts = compartments.current;
    const created = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          minimalSetup,
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          darkTheme,
          EditorState.tabSize.of(2),
          indentUnit.of("  "),
          keymap.of([
            { key: "Mod-s", preventDefault: true, run: () => (saveRef.current(), true) },
            indentWithTab,
          ]),
          EditorView.editorAttributes.of({ class: "kz-code-pre" }),
          parts.label.of(EditorView.contentAttributes.of({ class: "kz-code-textarea", "aria-label": title })),
          parts.language.of(languageExtension(language)),
          parts.editable.of(editableState(readOnly)),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            const next = update.state.doc.toString();
            latest.current.text = next;
            setText(next);
            latest.current.onChange?.(next);
          }),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
      clearTimeout(timer.current);
    };
  }, []);

  // A new value from outside replaces the text without calling back.
  useEffect(() => {
    const current = view.current;
    if (!current || current.state.doc.toString() === value) return;
    latest.current.text = value;
    setText(value);
    const silence = latest.current.onChange;
    latest.current.onChange = undefined;
    current.dispatch({ changes: { from: 0, to: current.state.doc.length, insert: value } });
    latest.current.onChange = silence;
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.language.reconfigure(languageExtension(language)) });
  }, [language]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.editable.reconfigure(editableState(readOnly)) });
  }, [readOnly]);
  useEffect(() => {
    view.current?.dispatch({
      effects: compartments.current.label.reconfigure(EditorView.contentAttributes.of({ class: "kz-code-textarea", "aria-label": title })),
    });
  }, [title]);

  return (
    <div class="flex h-full min-h-0 flex-col overflow-hidden rounded-md border border-slate-800 bg-[#0f1117]" data-language={language}>
      <div class="flex h-8 shrink-0 items-center gap-2 border-b border-slate-800 px-3 font-mono text-[10px] text-slate-400">
        <span class="font-semibold text-slate-200">{title}</span>
        {unsaved && <span class="text-amber-400">unsaved</span>}
        {readOnly && <span>read-only</span>}
        {onSave && !readOnly && (
          <button
            type="button"
            class="ml-auto rounded border border-slate-700 px-2 py-0.5 text-slate-200 disabled:opacity-40"
            title="Save (Ctrl/Cmd+S)"
            disabled={!unsaved}
            onClick={save}
          >
            {saved ? "saved" : "save"}
          </button>
        )}
      </div>
      <div ref={host} class="min-h-0 flex-1 overflow-hidden" />
    </div>
  );
}
