// The line under the composer card: the workflow mode, the one-shot baseline
// switch, the intent label, the spend estimate, the learned chip, the prompt
// library and workspace export and import. Page thread only.

import { joinClassNames } from "../foundation/joinClassNames";
import type { intentLabel } from "../planning/intentModes";
import { learnedChipText, learnedChipTooltip } from "../library/insightBoard";
import { PromptLibraryButton } from "../library/PromptLibraryPopover";
import type { InsightBias } from "../library/types";
import { storeCompareBaseline, storeWorkflowMode, WORKFLOW_MODES } from "./composerSettings";
import { focusComposer } from "./composerCaret";
import { showNotice, type Screen } from "./screen";
import { exportWorkspace, importFile } from "./workspaceTransfer";

const FOOTER_BUTTON = "rounded px-1.5 py-0.5 font-mono text-[10px] text-text-mute hover:bg-hover-bg";

export interface ComposerFooterProps {
  screen: Screen;
  text: string;
  /** The intent label to show, or none while the intent is unsure. */
  label: ReturnType<typeof intentLabel> | null;
  estimate: string | null;
  learned: InsightBias | null;
}

export function ComposerFooter({ screen, text, label, estimate, learned }: ComposerFooterProps) {
  return (
    <div class="mt-1.5 flex items-center gap-2 whitespace-nowrap px-1" data-testid="composer-footer">
      <div class="flex shrink-0 rounded-md bg-surface-3 p-0.5">
        {WORKFLOW_MODES.map((m) => (
          <button
            key={m}
            type="button"
            aria-pressed={screen.workflowMode.value === m}
            class={joinClassNames("rounded px-2 py-0.5 font-mono text-[10px]", screen.workflowMode.value === m ? "bg-card text-text-strong shadow-sm" : "text-text-mute")}
            onClick={() => {
              screen.workflowMode.value = m;
              storeWorkflowMode(m);
            }}
          >
            {m}
          </button>
        ))}
      </div>
      {screen.workflowMode.value !== "writer" && (
        <label class="flex shrink-0 items-center gap-1 font-mono text-[10px] text-text-mute">
          <input
            type="checkbox"
            class="accent-product"
            checked={screen.compareBaseline.value}
            onChange={(event) => {
              screen.compareBaseline.value = event.currentTarget.checked;
              storeCompareBaseline(event.currentTarget.checked);
            }}
          />
          vs 1-shot
        </label>
      )}
      {label && (
        <span
          data-testid="intent-label"
          title={label.tooltip}
          class={joinClassNames(
            "min-w-0 truncate rounded-full border px-2 py-0.5 font-mono text-[10px]",
            label.tone === "high" ? "border-product text-product" : label.tone === "medium" ? "border-amber-500 text-amber-600 dark:text-amber-400" : "border-rule text-text-soft",
          )}
        >
          {label.text}
        </span>
      )}
      {estimate && (
        <span data-testid="spend-estimate" class="shrink-0 font-mono text-[10px] text-text-mute" title="Estimated spend for the worker model">
          {estimate}
        </span>
      )}
      {learned && (
        <span data-testid="learned-chip" class="shrink-0 rounded-full border border-product/50 px-2 py-0.5 font-mono text-[10px] text-product" title={learnedChipTooltip(learned)}>
          {learnedChipText(learned)}
        </span>
      )}
      <span class="ml-auto flex shrink-0 items-center gap-1">
        <PromptLibraryButton
          text={text}
          mode={screen.workflowMode.value}
          onNotice={(line) => showNotice(screen, line)}
          onInsert={(prompt, mode) => {
            screen.composerText.value = prompt;
            screen.workflowMode.value = mode;
            storeWorkflowMode(mode);
            focusComposer();
          }}
        />
        <button
          type="button"
          class={FOOTER_BUTTON}
          title="Export workspace — every run, artifact, schedule, mission and memory as one JSON file"
          onClick={() => void exportWorkspace(screen)}
        >
          export
        </button>
        <button type="button" class={FOOTER_BUTTON} title="Import a Zornes export (.json), a zip of files or a Markdown document" onClick={() => void importFile(screen)}>
          import
        </button>
      </span>
    </div>
  );
}
