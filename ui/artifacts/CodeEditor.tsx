import { useEffect, useRef, useState } from "preact/hooks";

export interface CodeEditorProps {
  value: string;
  language: string;
  onChange?: (value: string) => void;
  onSave?: (value: string) => void;
  readOnly?: boolean;
  label?: string;
}

const SAVED_MS = 1500;

/** Whether Ctrl+S (Cmd+S on a Mac) was pressed. */
function isSaveKey(event: KeyboardEvent): boolean {
  const mac = /mac/i.test(navigator.platform);
  return event.key.toLowerCase() === "s" && (mac ? event.metaKey : event.ctrlKey);
}

/** The source editor: a monospace text area with a saved baseline, "unsaved" while it differs, and Save. */
export function CodeEditor({ value, language, onChange, onSave, readOnly = false, label }: CodeEditorProps) {
  const [text, setText] = useState(value);
  const [baseline, setBaseline] = useState(value);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => setText(value), [value]);
  useEffect(() => () => clearTimeout(timer.current), []);
  const unsaved = !readOnly && text !== baseline;

  const save = () => {
    if (!onSave || readOnly || text === baseline) return;
    onSave(text);
    setBaseline(text);
    setSaved(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };

  return (
    <div class="flex h-full min-h-0 flex-col overflow-hidden rounded-md border border-slate-800 bg-[#0f1117]">
      <div class="flex h-8 shrink-0 items-center gap-2 border-b border-slate-800 px-3 font-mono text-[10px] text-slate-400">
        <span class="font-semibold text-slate-200">{label || language.toUpperCase()}</span>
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
      <textarea
        class="kz-code-textarea min-h-0 flex-1 resize-none bg-transparent p-[14px] font-mono text-[12px] leading-[1.55] text-slate-100 outline-none"
        style={{ tabSize: 2 }}
        spellcheck={false}
        readOnly={readOnly}
        value={text}
        aria-label={label || language.toUpperCase()}
        onInput={(event) => {
          const next = event.currentTarget.value;
          setText(next);
          onChange?.(next);
        }}
        onKeyDown={(event) => {
          if (isSaveKey(event)) {
            event.preventDefault();
            save();
          } else if (event.key === "Tab" && !readOnly) {
            event.preventDefault();
            const area = event.currentTarget;
            const start = area.selectionStart;
            const next = area.value.slice(0, start) + "  " + area.value.slice(area.selectionEnd);
            area.value = next;
            area.selectionStart = area.selectionEnd = start + 2;
            setText(next);
            onChange?.(next);
          }
        }}
      />
    </div>
  );
}
