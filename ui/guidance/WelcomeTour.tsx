import { useSignal } from "@preact/signals";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { TOUR_STEPS } from "./guidanceTexts";

/** The four-step modal shown at the first start of the main screen. */
export function WelcomeTour({ onComplete, onSkip }: { onComplete: () => void; onSkip: () => void }) {
  const index = useSignal(0);
  const completed = useSignal<boolean[]>(TOUR_STEPS.map(() => false));
  useEscapeKey(onSkip);

  const step = TOUR_STEPS[index.value] ?? TOUR_STEPS[0]!;
  const last = index.value === TOUR_STEPS.length - 1;
  const share = completed.value.filter(Boolean).length / TOUR_STEPS.length;
  const next = () => {
    completed.value = completed.value.map((done, at) => done || at === index.value);
    if (last) onComplete();
    else index.value += 1;
  };

  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-paper/95" role="dialog" aria-modal="true" aria-label="Welcome tour">
      <div class="flex w-[28rem] max-w-[calc(100vw-2rem)] flex-col gap-4">
        <div class="h-1 w-full overflow-hidden rounded-full bg-surface-3" role="progressbar" aria-label="Tour progress" aria-valuenow={Math.round(share * 100)}>
          <div class="h-full bg-product transition-all duration-500" style={{ width: `${share * 100}%` }} />
        </div>
        <div class="flex items-center text-[11px] text-text-mute">
          <span data-testid="tour-step">{`Step ${index.value + 1} of ${TOUR_STEPS.length}`}</span>
          <button type="button" class="ml-auto hover:text-text-strong" onClick={onSkip}>
            Skip tour (Esc)
          </button>
        </div>
        <div key={step.id} class="animate-[tourIn_0.25s_ease-out] rounded-xl border border-rule bg-card p-6 shadow-xl" data-step={step.id}>
          <div class="text-3xl text-product" aria-hidden="true">
            {step.icon}
          </div>
          <h2 class="mt-3 font-display text-lg font-semibold text-text-strong">{step.title}</h2>
          <p class="mt-2 text-sm text-text-default">{step.text}</p>
        </div>
        <div class="flex gap-2">
          {index.value > 0 && (
            <button type="button" class="h-8 rounded-md border border-rule px-4 font-display text-xs text-text-default" onClick={() => (index.value -= 1)}>
              Back
            </button>
          )}
          <button type="button" class="ml-auto h-8 rounded-md bg-product px-4 font-display text-xs text-white" onClick={next}>
            {last ? "Get Started" : "Continue"}
          </button>
        </div>
      </div>
    </div>
  );
}
