import { useSignal } from "@preact/signals";
import { useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { guidanceStore as defaultStore, type GuidanceStore } from "./guidanceStore";
import { TIPS } from "./guidanceTexts";
import { placeTip, samePlacement, tipWidth, type Placement } from "./tipPlacement";

/** The card is placed again at most this long after the page changed. */
const REPLACE_AFTER_MS = 500;

/** The first tip of `activeScreens` not yet seen, or null. */
export function chooseTip(activeScreens: readonly string[], store: Pick<GuidanceStore, "shouldShow">) {
  const id = activeScreens.find((screen) => store.shouldShow(screen));
  return TIPS.find((tip) => tip.id === id) ?? null;
}

/** Shows at most one contextual tip: the first of `activeScreens` (in priority order) not yet seen. */
export function GuidanceTips({ activeScreens, store = defaultStore }: { activeScreens: string[]; store?: GuidanceStore }) {
  const [, refresh] = useReducer((n: number, _: number) => n + 1, 0);
  // Tips hidden with Escape: not recorded, so they come back when the page starts again.
  const hidden = useSignal<string[]>([]);
  useEffect(() => store.subscribe(() => refresh(1)), [store]);

  const tip = chooseTip(
    activeScreens.filter((id) => !hidden.value.includes(id)),
    store,
  );
  useEffect(() => {
    if (!tip) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hidden.value = [...hidden.value, tip.id];
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [tip?.id]);
  if (!tip) return null;
  return (
    <TipCard
      key={tip.id}
      tip={tip}
      onSeen={() => store.markSeen(tip.id)}
      onStop={() => {
        store.markSeen(tip.id);
        store.setEnabled(false);
      }}
    />
  );
}

function TipCard({ tip, onSeen, onStop }: { tip: (typeof TIPS)[number]; onSeen: () => void; onStop: () => void }) {
  const card = useRef<HTMLDivElement>(null);
  const placement = useSignal<Placement | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const target = tip.target ? document.querySelector(`[data-guidance="${tip.target}"]`) : null;
      const rect = target?.getBoundingClientRect() ?? null;
      const next = placeTip(rect, card.current?.offsetHeight ?? 0, window.innerWidth, window.innerHeight);
      // The card is drawn again only when it moved: a check mostly finds it in place.
      if (!samePlacement(placement.peek(), next)) placement.value = next;
    };
    // The target moves only when the page changes (its elements, an ended transition or animation),
    // so the card is checked after such a change, at most every 500 ms; a page at rest wakes nothing.
    let timer: ReturnType<typeof setTimeout> | null = null;
    const placeSoon = () => {
      timer ??= setTimeout(() => {
        timer = null;
        place();
      }, REPLACE_AFTER_MS);
    };
    place();
    const changes = new MutationObserver(placeSoon);
    changes.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener("transitionend", placeSoon, true);
    document.addEventListener("animationend", placeSoon, true);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      changes.disconnect();
      if (timer !== null) clearTimeout(timer);
      document.removeEventListener("transitionend", placeSoon, true);
      document.removeEventListener("animationend", placeSoon, true);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [tip.id]);

  const at = placement.value;
  // Unplaced, the card is measured hidden at the width it will have, so its first place allows for its real height.
  const style =
    at === null
      ? { visibility: "hidden" as const, width: `${tipWidth(window.innerWidth)}px` }
      : at.mode === "floating"
        ? { right: `${at.right}px`, bottom: `${at.bottom}px`, width: `${at.width}px` }
        : { left: `${at.left}px`, top: `${at.top}px`, width: `${at.width}px` };
  const titleId = `tip-title-${tip.id}`;
  const textId = `tip-text-${tip.id}`;
  return (
    <div
      ref={card}
      role="dialog"
      aria-labelledby={titleId}
      aria-describedby={textId}
      data-tip={tip.id}
      data-placement={at?.mode}
      class="fixed z-50 animate-[tipIn_0.18s_ease-out] rounded-lg border border-rule bg-card p-3 shadow-xl"
      style={style}
    >
      <div class="flex items-start">
        <p class="font-mono text-[10px] uppercase tracking-widest text-product">{tip.kicker}</p>
        <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Dismiss tip" onClick={onSeen}>
          ×
        </button>
      </div>
      <p id={titleId} class="mt-1 font-display text-sm font-semibold text-text-strong">
        {tip.title}
      </p>
      <p id={textId} class="mt-1 text-xs text-text-default">
        {tip.text}
      </p>
      <div class="mt-3 flex items-center">
        <button type="button" class="text-[11px] text-text-mute underline hover:text-text-strong" onClick={onStop}>
          Don't show tips
        </button>
        <button type="button" class="ml-auto h-7 rounded-md bg-product px-3 font-display text-xs text-white" onClick={onSeen}>
          Got it
        </button>
      </div>
    </div>
  );
}
