import type { RefineJob, RefineModel } from "./htmlRefineQueue";
import { TickSpinner } from "../foundation/TickSpinner";

export interface ChosenElement {
  selector: string;
  outerHTML: string;
}

export interface HtmlRefinePanelProps {
  chosen: ChosenElement | null;
  instruction: string;
  jobs: readonly RefineJob[];
  models: readonly RefineModel[];
  modelId: string;
  onModel: (modelId: string) => void;
  onDropChosen: () => void;
  onInstruction: (text: string) => void;
  onSubmit: () => void;
  onRemoveJob: (job: RefineJob) => void;
  onRetryJob: (job: RefineJob) => void;
  onClearQueue: () => void;
}

/** "HTML Refine v1": the chosen element, the change to make and the queue of refine jobs. */
export function HtmlRefinePanel(props: HtmlRefinePanelProps) {
  const { chosen, instruction, jobs } = props;
  const canSubmit = !!chosen && instruction.trim() !== "";
  return (
    <div class="flex shrink-0 flex-col gap-2 border-t border-rule-soft p-2 text-xs" data-testid="html-refine-panel">
      <div class="font-mono text-[11px] text-text-mute">HTML Refine v1</div>
      {chosen ? (
        <div class="flex items-center gap-2">
          <code class="truncate" data-testid="chosen-selector">{chosen.selector}</code>
          <button type="button" title="Drop selection" class="rounded px-1 hover:bg-surface-3" onClick={props.onDropChosen}>
            ×
          </button>
        </div>
      ) : (
        <div class="text-text-mute">Click an element in the preview to refine</div>
      )}
      <label class="flex items-center gap-2">
        <span class="text-text-mute">Model</span>
        <select class="min-w-0 flex-1 rounded border border-rule bg-card p-1" value={props.modelId} onChange={(event) => props.onModel((event.target as HTMLSelectElement).value)}>
          {props.models.map((model) => (
            <option key={model.id} value={model.id}>
              {model.label}
            </option>
          ))}
        </select>
      </label>
      <div class="flex gap-2">
        <textarea
          class="min-h-[3rem] flex-1 rounded border border-rule p-1"
          placeholder="Describe change... (Enter to send, Shift+Enter for newline)"
          value={instruction}
          onInput={(event) => props.onInstruction((event.target as HTMLTextAreaElement).value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              if (canSubmit) props.onSubmit();
            }
          }}
        />
        <button type="button" class="self-end rounded bg-product px-3 py-1 text-white disabled:opacity-40" disabled={!canSubmit} onClick={props.onSubmit}>
          Refine
        </button>
      </div>
      {jobs.length > 0 && (
        <div class="flex flex-wrap items-center gap-1">
          {jobs.map((job) => (
            <span key={job.id} class="flex items-center gap-1 rounded-full border border-rule px-2 py-0.5" title={job.error ?? job.instruction} data-status={job.status}>
              {job.status === "running" && <TickSpinner class="inline-block" aria-hidden="true">◌</TickSpinner>}
              <span class="max-w-[16rem] truncate">{job.instruction}</span>
              {job.status === "error" && (
                <button type="button" title="Retry" onClick={() => props.onRetryJob(job)}>
                  ↻
                </button>
              )}
              <button type="button" title={job.status === "running" ? "Cancel running call" : "Remove from queue"} onClick={() => props.onRemoveJob(job)}>
                ×
              </button>
            </span>
          ))}
          <button type="button" class="underline" onClick={props.onClearQueue}>
            Clear queue
          </button>
        </div>
      )}
    </div>
  );
}
