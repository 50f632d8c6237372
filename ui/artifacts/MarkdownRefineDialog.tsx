// The request dialog of a Markdown refine: what is chosen, how far the change
// may reach, the instruction with its quick additions, and the model that
// will make it.

import type { ComponentChildren } from "preact";
import { ImageIcon } from "../foundation/icons";
import type { MarkdownBlock } from "./markdownBlocks";
import type { JobMode } from "./markdownJobs";
import type { RefineScope, SourceRange } from "./markdownRefine";

export interface RefineRequest {
  mode: JobMode;
  scope: RefineScope;
  instruction: string;
}

const KIND_SYMBOLS: Record<MarkdownBlock["kind"], ComponentChildren> = {
  heading: "#", paragraph: "¶", list: "•", code: "</>", table: "▦", blockquote: "❝", image: <ImageIcon label="image" />, hr: "—", html: "⟨/⟩",
};
const SCOPES: ReadonlyArray<readonly [RefineScope, string]> = [
  ["selection_only", "Selection only"],
  ["selection_plus_neighbors", "± 1 block"],
  ["whole_document", "Whole document"],
];
export const QUICK_ADDITIONS = ["Tighten prose", "Add a code example", "Convert to a table", "Add a callout", "Translate to plain English"];
const PLACEHOLDER =
  "Describe what you want to change (Ctrl+Enter to apply). Mention upstream/downstream concerns if relevant — e.g. 'tighten this and update the TOC'.";

/** The instruction with a quick addition: after ". ", or alone in an empty field. */
export function withAddition(instruction: string, addition: string): string {
  return instruction.trim() ? instruction + ". " + addition : addition;
}

const FIELD_TITLE = "font-mono text-[10px] font-semibold uppercase tracking-wider text-text-mute";

/** A section's title: the label of its control when it has one. */
function FieldTitle({ children, htmlFor }: { children: string; htmlFor?: string }) {
  return htmlFor ? (
    <label class={FIELD_TITLE} for={htmlFor}>
      {children}
    </label>
  ) : (
    <h3 class={FIELD_TITLE}>{children}</h3>
  );
}

export interface MarkdownRefineDialogProps {
  request: RefineRequest;
  chosenBlocks: readonly MarkdownBlock[];
  ranges: readonly SourceRange[];
  modelLabel: string;
  onChange: (request: RefineRequest) => void;
  onSubmit: () => void;
  onClose: () => void;
}

export function MarkdownRefineDialog({ request, chosenBlocks, ranges, modelLabel, onChange, onSubmit, onClose }: MarkdownRefineDialogProps) {
  const dice = request.mode === "dice";
  return (
    <div
      class="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      role="dialog"
      aria-label={dice ? "Roll the dice" : "Markdown refine"}
      onMouseDown={(event) => event.target === event.currentTarget && !request.instruction.trim() && onClose()}
    >
      <div class="flex w-[32rem] flex-col gap-3 rounded-lg bg-card p-4 text-xs">
        <h2 class="text-sm font-semibold">{dice ? "Improve this section" : "Describe a change"}</h2>
        <div class="flex flex-col gap-1">
          <FieldTitle>Selection</FieldTitle>
          <div class="flex flex-wrap gap-1" data-testid="selection-chips">
            {chosenBlocks.length > 0
              ? chosenBlocks.map((block) => (
                  <span key={block.blockId} class="inline-flex items-center gap-0.5 rounded border border-rule px-1">
                    {KIND_SYMBOLS[block.kind]}
                    {block.level ? " h" + block.level : block.lang ? " " + block.lang : ""}
                  </span>
                ))
              : ranges.length > 0 && (
                  <span class="rounded border border-rule px-1">
                    {"text range · " + ranges.reduce((sum, range) => sum + range.endOffset - range.startOffset, 0) + " chars"}
                  </span>
                )}
          </div>
        </div>
        <div class="flex flex-col gap-1" role="radiogroup" aria-label="Scope">
          <FieldTitle>Scope</FieldTitle>
          <div class="flex gap-3">
            {SCOPES.map(([scope, label]) => (
              <label key={scope} class="inline-flex items-center gap-1">
                <input type="radio" name="scope" checked={request.scope === scope} onChange={() => onChange({ ...request, scope })} /> {label}
              </label>
            ))}
          </div>
        </div>
        <div class="flex flex-col gap-1">
          <FieldTitle htmlFor="markdown-refine-instruction">Instruction</FieldTitle>
          <textarea
            id="markdown-refine-instruction"
            class="min-h-[5rem] rounded border border-rule p-2"
            placeholder={PLACEHOLDER}
            value={request.instruction}
            onInput={(event) => onChange({ ...request, instruction: (event.target as HTMLTextAreaElement).value })}
            onKeyDown={(event) => event.key === "Enter" && (event.ctrlKey || event.metaKey) && onSubmit()}
          />
          <div class="flex flex-wrap gap-1">
            {QUICK_ADDITIONS.map((addition) => (
              <button key={addition} type="button" class="rounded border border-rule px-1" onClick={() => onChange({ ...request, instruction: withAddition(request.instruction, addition) })}>
                {addition}
              </button>
            ))}
          </div>
        </div>
        <div class="text-text-mute" data-testid="refine-model">{"Model: " + modelLabel}</div>
        <div class="flex justify-end gap-2">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={!dice && !request.instruction.trim()} onClick={onSubmit}>
            Apply
          </button>
        </div>
      </div>
    </div>
  );
}
