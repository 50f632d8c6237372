import { useCallback } from "preact/hooks";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { auditLine, continueChoice, continueRun, restartRun, resumeDialogTitle } from "./runOperations";
import type { ResumeTarget } from "./screenRecords";
import type { Screen } from "./screen";

/** The resume dialog: continue the run's unfinished tasks, or load its prompt into the composer. */
export function ResumeRunDialog({ screen }: { screen: Screen }) {
  const target = screen.resumeTarget.value;
  return target ? <OpenResumeDialog screen={screen} target={target} /> : null;
}

function OpenResumeDialog({ screen, target }: { screen: Screen; target: ResumeTarget }) {
  const close = useCallback(() => (screen.resumeTarget.value = null), [screen]);
  useEscapeKey(close);
  const { run, audit } = target;
  const choice = continueChoice(audit);
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40" data-testid="resume-backdrop" onClick={close}>
      <div
        class="w-[26rem] rounded-xl border border-rule bg-card p-5 shadow-2xl"
        role="dialog"
        aria-modal="true"
        aria-label="Resume run"
        onClick={(event) => event.stopPropagation()}
      >
        <h2 class="font-display text-sm font-semibold text-text-strong">{resumeDialogTitle(run)}</h2>
        {audit && <p class="mt-1 font-mono text-[11px] text-text-mute">{auditLine(audit)}</p>}
        <div class="mt-4 flex flex-col gap-2">
          <button
            type="button"
            class="rounded-lg border border-rule px-3 py-2 text-left hover:bg-hover-bg disabled:cursor-not-allowed disabled:opacity-50"
            disabled={choice.disabled}
            onClick={() => {
              close();
              void continueRun(screen, run);
            }}
          >
            <span class="block text-xs font-semibold text-text-strong">Continue this run</span>
            <span class="block text-[11px] text-text-mute">{choice.subText}</span>
          </button>
          <button
            type="button"
            class="rounded-lg border border-rule px-3 py-2 text-left hover:bg-hover-bg"
            onClick={() => {
              close();
              restartRun(screen, run);
            }}
          >
            <span class="block text-xs font-semibold text-text-strong">Start fresh</span>
            <span class="block text-[11px] text-text-mute">Loads the prompt into the composer — press Send when ready.</span>
          </button>
        </div>
      </div>
    </div>
  );
}
