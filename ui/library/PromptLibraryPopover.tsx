// The prompt library in the composer's footer: a button that toggles a
// popover to save the composer's prompt, search, insert and delete templates.
// A click outside closes it; it redraws when the core says the library changed.

import { useEffect, useRef, useState } from "preact/hooks";
import type { WorkflowMode } from "../app/types";
import { onEvent } from "../foundation/native";
import { markTemplateUsed, removeTemplate, saveTemplate, searchTemplates } from "./libraryClient";
import type { PromptTemplate } from "./types";

export const EMPTY_LIBRARY_TEXT = "No templates yet — save your best prompts and they'll live here.";
export const BLANK_PROMPT_NOTICE = "Type a prompt first, then save it to the library.";

export interface PromptLibraryProps {
  text: string;
  mode: WorkflowMode;
  /** Replaces the composer's text and mode, and focuses it. */
  onInsert: (prompt: string, mode: WorkflowMode) => void;
  onNotice: (text: string) => void;
  askName?: (question: string, prefill: string) => string | null;
  confirm?: (question: string) => boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The notice after a save. */
export function savedNotice(name: string): string {
  return "Saved \"" + (name.trim() || "Untitled prompt") + "\" to the prompt library.";
}

export function PromptLibraryButton(props: PromptLibraryProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  return (
    <div class="relative" ref={box}>
      <button
        type="button"
        title="Prompt library — save and reuse battle-tested prompts"
        data-testid="prompt-library-button"
        class="rounded px-1.5 py-0.5 font-mono text-[10px] text-text-mute hover:bg-hover-bg"
        onClick={() => setOpen(!open)}
      >
        library
      </button>
      {open && <PromptLibraryPopover {...props} onInsert={(prompt, mode) => {
        setOpen(false);
        props.onInsert(prompt, mode);
      }} />}
    </div>
  );
}

export function PromptLibraryPopover({ text, mode, onInsert, onNotice, askName = (q, p) => window.prompt(q, p), confirm = (q) => window.confirm(q) }: PromptLibraryProps) {
  const [query, setQuery] = useState("");
  const [templates, setTemplates] = useState<PromptTemplate[]>([]);
  const refresh = () =>
    searchTemplates(query)
      .then(setTemplates)
      .catch((error) => onNotice(messageOf(error)));
  useEffect(() => void refresh(), [query]);
  useEffect(() => onEvent("prompts.changed", () => void refresh()), [query]);

  const saveCurrent = async () => {
    const trimmed = text.trim();
    if (trimmed === "") {
      onNotice(BLANK_PROMPT_NOTICE);
      return;
    }
    const name = askName("Template name:", trimmed.slice(0, 48));
    if (name === null) return;
    try {
      await saveTemplate(name, text, mode);
      onNotice(savedNotice(name));
    } catch (error) {
      onNotice(messageOf(error));
    }
  };

  return (
    <div class="absolute bottom-full left-0 z-30 mb-2 w-80 rounded-lg border border-rule bg-card p-2 shadow-xl" data-testid="prompt-library">
      <div class="flex items-center gap-2">
        <span class="font-display text-xs font-semibold text-text-strong">Prompt Library</span>
        <button
          type="button"
          title="Save the composer's current prompt as a template"
          class="ml-auto rounded border border-rule px-1.5 py-0.5 font-mono text-[10px] text-text-mute hover:bg-hover-bg"
          onClick={() => void saveCurrent()}
        >
          + Save current
        </button>
      </div>
      <input
        class="mt-2 h-7 w-full rounded-md border border-rule bg-paper-2 px-2 text-xs text-text-default placeholder:text-text-soft focus:border-product focus:outline-none"
        placeholder="Search templates…"
        value={query}
        onInput={(event) => setQuery(event.currentTarget.value)}
      />
      <ul class="mt-2 max-h-64 overflow-y-auto">
        {templates.length === 0 && <li class="px-2 py-2 text-xs text-text-soft">{EMPTY_LIBRARY_TEXT}</li>}
        {templates.map((entry) => (
          <li key={entry.id} class="group flex items-start gap-1 rounded px-2 py-1 hover:bg-hover-bg" data-testid="template">
            <button
              type="button"
              class="min-w-0 flex-1 text-left"
              title="Insert this template into the composer"
              onClick={() =>
                void markTemplateUsed(entry.id)
                  .catch((error) => console.error("[promptLibrary] markUsed failed", error))
                  .then(() => onInsert(entry.prompt, entry.workflowMode))
              }
            >
              <span class="flex items-center gap-1">
                <span class="truncate text-xs text-text-strong">{entry.name}</span>
                {entry.workflowMode !== "create" && <span class="rounded bg-surface-3 px-1 font-mono text-[9px] text-text-mute">{entry.workflowMode}</span>}
                {entry.useCount > 0 && <span class="ml-auto shrink-0 font-mono text-[9px] text-text-soft">{"used " + entry.useCount + "×"}</span>}
              </span>
              <span class="block truncate text-[11px] text-text-soft">{entry.prompt}</span>
            </button>
            <button
              type="button"
              title="Delete template"
              class="shrink-0 px-1 text-xs text-text-soft hover:text-red-600"
              onClick={() => {
                if (confirm("Delete template \"" + entry.name + "\"?")) void removeTemplate(entry.id).then(refresh);
              }}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
