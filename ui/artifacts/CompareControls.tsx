// The run panel's compare controls and the comparison over the screen's selection.

import { leaveCompareMode, type Screen } from "../app/screen";
import { joinClassNames } from "../foundation/joinClassNames";
import { COMPARE_LIMIT } from "./compareSelection";
import { CompareModal } from "./CompareModal";

/** Compare mode on and off (off clears the selection) and, in it, the button that opens the comparison. */
export function CompareControls({ screen }: { screen: Screen }) {
  const on = screen.compareMode.value;
  const count = screen.compareSelection.value.length;
  return (
    <>
      <button
        type="button"
        class={joinClassNames("shrink-0 font-mono text-[10px] hover:text-text-strong", on ? "text-product" : "text-text-mute")}
        aria-pressed={on}
        title="Compare mode — choose up to four artifacts to view side by side"
        onClick={() => {
          screen.compareMode.value = !on;
          if (on) screen.compareSelection.value = [];
        }}
      >
        compare
      </button>
      {on && (
        <button
          type="button"
          class="shrink-0 rounded border border-rule px-1.5 font-mono text-[10px] text-text-default disabled:opacity-40"
          disabled={count < 2}
          onClick={() => (screen.compareOpen.value = true)}
        >
          {"Compare (" + count + "/" + COMPARE_LIMIT + ")"}
        </button>
      )}
    </>
  );
}

export function CompareHost({ screen }: { screen: Screen }) {
  if (!screen.compareOpen.value) return null;
  return (
    <CompareModal
      selection={screen.compareSelection.value}
      artifacts={screen.artifacts.value}
      onClose={() => (screen.compareOpen.value = false)}
      onOpen={(artifact) => {
        leaveCompareMode(screen);
        screen.selectedArtifactId.value = artifact.id;
      }}
    />
  );
}
