import { useEffect, useRef } from "preact/hooks";
import { storePromptHistory } from "./composerSettings";
import { joinClassNames } from "../foundation/joinClassNames";
import { Button } from "./Button";
import type { PromptFeedPlace, Screen } from "./screen";

/** Under the header's button, or over the composer's. */
const PLACES: Record<PromptFeedPlace, string> = {
  header: "top-full right-0 mt-1",
  composer: "bottom-full right-0 mb-2",
};

/** A button that opens the Prompt Feed beside itself, or closes it there. */
export function PromptFeedButton({ screen, place, label }: { screen: Screen; place: PromptFeedPlace; label: string }) {
  const open = screen.promptFeed.value === place;
  return (
    <div class="relative shrink-0">
      <Button tone="ghost" title="Prompt history" aria-expanded={open} data-prompt-feed-toggle onClick={() => (screen.promptFeed.value = open ? null : place)}>
        {label}
      </Button>
      {open && <PromptFeed screen={screen} place={place} />}
    </div>
  );
}

/** The Prompt Feed: the prompt history newest first; choosing one puts it into the composer. */
export function PromptFeed({
  screen,
  place,
  ask = (question) => window.confirm(question),
}: {
  screen: Screen;
  place: PromptFeedPlace;
  ask?: (question: string) => boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const history = screen.promptHistory.value;
  const close = () => (screen.promptFeed.value = null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      close();
    };
    // The buttons that open the feed toggle it themselves.
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element;
      if (box.current && !box.current.contains(target) && !target.closest?.("[data-prompt-feed-toggle]")) close();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onPress, true);
    };
  }, []);

  const choose = (index: number) => {
    screen.historyDraft = screen.composerText.value;
    screen.historyCursor.value = index;
    screen.composerText.value = history[index]!;
    close();
  };

  const clear = () => {
    if (!ask("Clear all " + history.length + " saved prompts?")) return;
    screen.promptHistory.value = [];
    screen.historyCursor.value = -1;
    storePromptHistory([]);
  };

  return (
    <div
      ref={box}
      class={joinClassNames("absolute z-30 flex max-h-80 w-[28rem] flex-col overflow-hidden rounded-lg border border-rule bg-card shadow-xl", PLACES[place])}
      role="dialog"
      aria-label="Prompt history"
    >
      <div class="flex items-center border-b border-rule-soft px-3 py-2">
        <span class="font-display text-xs font-semibold text-text-strong">Prompt history</span>
        {history.length > 0 && (
          <button type="button" class="ml-auto font-mono text-[10px] text-text-mute hover:text-red-600" onClick={clear}>
            Clear
          </button>
        )}
      </div>
      {history.length === 0 ? (
        <p class="px-3 py-4 text-center font-mono text-[11px] text-text-soft">Empty echo...</p>
      ) : (
        <ul class="min-h-0 flex-1 overflow-y-auto">
          {history.map((prompt, index) => (
            <li key={index}>
              <button
                type="button"
                class="block w-full truncate px-3 py-1.5 text-left text-xs text-text-default hover:bg-hover-bg"
                title={prompt}
                onClick={() => choose(index)}
              >
                {prompt}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
