import { useEffect, useRef } from "preact/hooks";
import { storePromptHistory } from "./composerSettings";
import type { Screen } from "./screen";

/** The Prompt Feed: the prompt history newest first; choosing one puts it into the composer. */
export function PromptFeed({ screen, ask = (question) => window.confirm(question) }: { screen: Screen; ask?: (question: string) => boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const history = screen.promptHistory.value;
  const close = () => (screen.promptFeedOpen.value = false);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      close();
    };
    const onPress = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) close();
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
      class="absolute bottom-full right-0 z-30 mb-2 flex max-h-80 w-[28rem] flex-col overflow-hidden rounded-lg border border-rule bg-card shadow-xl"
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
