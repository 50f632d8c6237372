// The mention popup over the composer: its open state, the keys that drive it
// and its list. Page thread only.

import { joinClassNames } from "../foundation/joinClassNames";
import { MENTION_EMPTY_TEXTS, MENTION_TABS, mentionHint, moveHighlight, nextMentionTab, type MentionItem, type MentionQuery, type MentionTab } from "../planning/mentions";

/** An open popup: the mention typed, the tab shown and the highlighted item. */
export interface Popup {
  range: MentionQuery;
  tab: MentionTab;
  index: number;
}

export interface MentionKeyActions {
  /** Shows the popup in a new state, or closes it with null. */
  show: (popup: Popup | null) => void;
  /** The tab chosen with Tab, kept for the next popup. */
  rememberTab: (tab: MentionTab) => void;
  choose: (item: MentionItem) => void;
}

/** Handles a key pressed while the popup is open; answers whether the popup took it. */
export function handleMentionKey(event: KeyboardEvent, open: Popup, items: MentionItem[], actions: MentionKeyActions): boolean {
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    actions.show({ ...open, index: moveHighlight(open.index, event.key === "ArrowDown" ? 1 : -1, items.length) });
    return true;
  }
  if (event.key === "Tab") {
    event.preventDefault();
    const tab = nextMentionTab(open.tab);
    actions.rememberTab(tab);
    actions.show({ ...open, tab, index: 0 });
    return true;
  }
  if (event.key === "Enter") {
    event.preventDefault();
    const item = items[open.index];
    if (item) actions.choose(item);
    return true;
  }
  if (event.key === "Escape") {
    event.preventDefault();
    actions.show(null);
    return true;
  }
  return false;
}

/** The tab's matching items, the highlighted one inserted with Enter. */
export function MentionPopup({ open, items, onHover, onChoose }: { open: Popup; items: MentionItem[]; onHover: (index: number) => void; onChoose: (item: MentionItem) => void }) {
  return (
    <div class="absolute bottom-full left-0 z-20 mb-2 w-96 overflow-hidden rounded-lg border border-rule bg-card shadow-xl" role="listbox">
      <div class="flex border-b border-rule-soft">
        {MENTION_TABS.map((tab) => (
          <span key={tab} class={joinClassNames("flex-1 px-2 py-1.5 text-center font-mono text-[10px]", tab === open.tab ? "text-product" : "text-text-mute")}>
            {tab}
          </span>
        ))}
      </div>
      <ul class="max-h-56 overflow-y-auto">
        {items.length === 0 && <li class="px-3 py-2 text-xs text-text-soft">{MENTION_EMPTY_TEXTS[open.tab]}</li>}
        {items.map((item, i) => (
          <li
            key={item.id}
            role="option"
            aria-selected={i === open.index}
            class={joinClassNames("flex cursor-pointer items-center gap-2 px-3 py-1.5 text-xs", i === open.index && "bg-hover-bg")}
            onMouseEnter={() => onHover(i)}
            onMouseDown={(event) => {
              event.preventDefault();
              onChoose(item);
            }}
          >
            <span class="shrink-0 rounded bg-surface-3 px-1 font-mono text-[9px] text-text-mute">{item.badge}</span>
            <span class="truncate text-text-strong">{item.name}</span>
            <span class="truncate text-text-soft">{item.subtitle}</span>
            <span class="ml-auto shrink-0 text-[10px] text-text-soft">insert ↵</span>
          </li>
        ))}
      </ul>
      <p class="border-t border-rule-soft px-3 py-1 font-mono text-[10px] text-text-soft">{mentionHint(open.range.query)}</p>
    </div>
  );
}
