import { useEffect, useReducer } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { guidanceStore as defaultStore, type GuidanceStore } from "./guidanceStore";

function seenText(count: number): string {
  if (count === 0) return "No tips have fired yet, so there's nothing to reset.";
  return `You've already seen ${count} tip${count === 1 ? "" : "s"}. Reset to play them again.`;
}

/** The settings dialog's "Guidance" tab: tips on or off, and a reset of the tips seen. */
export function GuidancePage({ store = defaultStore }: { store?: GuidanceStore }) {
  const [, refresh] = useReducer((n: number, _: number) => n + 1, 0);
  useEffect(() => store.subscribe(() => refresh(1)), [store]);
  const state = store.snapshot();
  const seen = Object.keys(state.seen).length;
  return (
    <div class="flex flex-col gap-3" data-testid="guidance-page">
      <div>
        <h3 class="font-display text-sm font-semibold text-text-strong">In-product guidance</h3>
        <p class="text-[11px] text-text-mute">
          Small tips appear the first time you reach a new screen. Each tip shows once and never again. Turn them off here, or reset so they play again from the beginning.
        </p>
      </div>
      <div class="flex items-start gap-3 rounded-lg border border-rule bg-surface-2 p-3">
        <div class="flex-1">
          <p class="font-display text-xs font-semibold text-text-strong">Show guidance tips</p>
          <p class="text-[11px] text-text-mute">Master toggle. When off, no contextual tips fire anywhere in the app.</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={state.enabled}
          aria-label="Show guidance tips"
          class={joinClassNames("relative mt-1 h-5 w-9 shrink-0 rounded-full", state.enabled ? "bg-product" : "bg-surface-3")}
          onClick={() => store.setEnabled(!state.enabled)}
        >
          <span class={joinClassNames("absolute top-0.5 h-4 w-4 rounded-full bg-white shadow", state.enabled ? "left-4" : "left-0.5")} />
        </button>
      </div>
      <div class="flex items-start gap-3 rounded-lg border border-rule bg-surface-2 p-3">
        <div class="flex-1">
          <p class="font-display text-xs font-semibold text-text-strong">Reset dismissed tips</p>
          <p class="text-[11px] text-text-mute" data-testid="seen-count">
            {seenText(seen)}
          </p>
        </div>
        <button type="button" disabled={seen === 0} class="h-7 rounded-md border border-rule px-3 text-xs disabled:opacity-40" onClick={() => store.resetAll()}>
          Reset
        </button>
      </div>
    </div>
  );
}
