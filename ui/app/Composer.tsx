// The prompt box: the text area with its live intent and particles, mentions,
// prompt history keys, attachments and the send and cancel actions. Page
// thread only.

import type { Screen } from "./screen";
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { NO_COMPOSER_INTENT, showsIntentLabel, updateComposerIntent, type ComposerIntent } from "../planning/composerIntent";
import { detectIntentMode, INTENT_MODES, intentLabel } from "../planning/intentModes";
import { filterMentionItems, findMentionQuery, insertMention, type MentionItem, type MentionTab } from "../planning/mentions";
import { EMPTY_MENTION_POOL, refreshMentionPool, type MentionPool } from "../planning/mentionPool";
import { learnedBias } from "../library/learnedChip";
import { Button } from "./Button";
import { storeDraft } from "./composerSettings";
import { NoticeBar } from "./NoticeBar";
import { ParticleField } from "./ParticleField";
import { PromptFeedButton } from "./PromptFeed";
import { COMPOSER_INPUT_ID } from "./composerCaret";
import { attachFiles, takePickedFiles } from "./composerAttachments";
import { AttachmentChips } from "./AttachmentChips";
import { ComposerDropZone } from "./ComposerDropZone";
import { ComposerFooter } from "./ComposerFooter";
import { handleMentionKey, MentionPopup, type Popup } from "./MentionPopup";
import { ComposerModelChips } from "./ComposerModelChips";
import { handleEnhancePrompt } from "./enhancePrompt";
import { cancelRun } from "./runsClient";
import { messageOf, showNotice } from "./screen";
import { sendPrompt } from "./sendPrompt";
import { spendEstimateText } from "./spendEstimate";
import { useDebouncedAnswer } from "./useDebouncedAnswer";
import { startVoiceInput } from "./voiceInput";

const MAX_HEIGHT = 160;

/** The text area as tall as its text, up to the cap. */
function fitHeight(el: HTMLTextAreaElement): void {
  el.style.height = "auto";
  el.style.height = `${Math.min(MAX_HEIGHT, el.scrollHeight)}px`;
}

export function Composer({ screen }: { screen: Screen }) {
  const filePicker = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const intent = useSignal<ComposerIntent>(NO_COMPOSER_INTENT);
  const popup = useSignal<Popup | null>(null);
  const lastTab = useRef<MentionTab>("skills");
  const pool = useSignal<MentionPool>(EMPTY_MENTION_POOL);
  const canvas = useRef<HTMLCanvasElement>(null);
  const field = useRef<ParticleField | null>(null);
  const listening = useSignal(false);
  const busy = screen.inFlight.value;
  const text = screen.composerText.value;

  useEffect(() => {
    if (!canvas.current) return;
    const created = new ParticleField(canvas.current, INTENT_MODES.defaultColor);
    field.current = created;
    created.resize();
    // The canvas follows the card, which follows the window (and is laid out late when the window opens hidden).
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => created.resize()) : null;
    observer?.observe(canvas.current);
    return () => {
      observer?.disconnect();
      created.destroy();
      field.current = null;
    };
  }, []);

  useEffect(() => field.current?.setLoading(busy), [busy]);

  // The height follows the width too: a window laid out narrow at first would leave the box as tall as its text was then.
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver !== "function") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fitHeight(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const estimate = useDebouncedAnswer(() => (busy ? Promise.resolve(null) : spendEstimateText(text)), [text, busy], "the spend estimate");
  const learned = useDebouncedAnswer(() => learnedBias(text, screen.workflowMode.value, busy), [text, busy, screen.workflowMode.value], "the insight bias");

  // The live intent, the particles and the draft follow the text; the first render changed nothing.
  const shownText = useRef(text);
  useEffect(() => {
    const next = updateComposerIntent(intent.value, detectIntentMode(text));
    intent.value = next.state;
    field.current?.setTheme(next.state.color);
    if (text !== shownText.current) field.current?.pulse();
    shownText.current = text;
    // Nothing is written over the stored draft before start-up has read it back.
    const timer = setTimeout(() => {
      if (screen.loaded.draft) storeDraft(text, screen.workflowMode.value);
    }, 400);
    if (area.current) fitHeight(area.current);
    return () => clearTimeout(timer);
  }, [text, screen.workflowMode.value]);

  const lookForMention = (el: HTMLTextAreaElement) => {
    const range = findMentionQuery(el.value, el.selectionStart ?? el.value.length);
    if (!range) {
      popup.value = null;
      return;
    }
    if (!popup.value) void refreshMentionPool(pool.value).then((next) => (pool.value = next));
    popup.value = { range, tab: popup.value?.tab ?? lastTab.current, index: 0 };
  };

  const itemsOf = (tab: MentionTab, query: string): MentionItem[] =>
    filterMentionItems(pool.value[tab], query);

  const insert = (item: MentionItem) => {
    const open = popup.value;
    const el = area.current;
    if (!open || !el) return;
    const next = insertMention(el.value, open.range, item);
    screen.composerText.value = next.text;
    popup.value = null;
    queueMicrotask(() => {
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const el = event.currentTarget as HTMLTextAreaElement;
    const open = popup.value;
    if (open) {
      const actions = { show: (next: Popup | null) => (popup.value = next), rememberTab: (tab: MentionTab) => (lastTab.current = tab), choose: insert };
      if (handleMentionKey(event, open, itemsOf(open.tab, open.range.query), actions)) return;
    }
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void sendPrompt(screen);
      return;
    }
    const history = screen.promptHistory.value;
    const cursor = screen.historyCursor.value;
    if (event.key === "ArrowUp" && !el.value.slice(0, el.selectionStart ?? 0).includes("\n") && history.length > 0) {
      const next = cursor + 1;
      if (next >= history.length) return;
      event.preventDefault();
      if (cursor === -1) screen.historyDraft = el.value;
      screen.historyCursor.value = next;
      screen.composerText.value = history[next]!;
    } else if (event.key === "ArrowDown" && !el.value.slice(el.selectionEnd ?? 0).includes("\n") && cursor >= 0) {
      event.preventDefault();
      screen.historyCursor.value = cursor - 1;
      screen.composerText.value = cursor === 0 ? screen.historyDraft : history[cursor - 1]!;
    }
  };

  const mode = intent.value.intent ? INTENT_MODES.modes.get(intent.value.intent) : undefined;
  const label = mode && showsIntentLabel(intent.value) ? intentLabel(mode, intent.value.confidence) : null;
  const open = popup.value;
  const openItems = open ? itemsOf(open.tab, open.range.query) : [];

  return (
    <footer class="shrink-0 border-t border-rule bg-paper-2 px-4 pb-3 pt-3">
      <NoticeBar screen={screen} />
      <ComposerDropZone screen={screen}>
        {open && <MentionPopup open={open} items={openItems} onHover={(index) => (popup.value = { ...open, index })} onChoose={insert} />}
        <div class="relative rounded-xl border border-rule bg-card focus-within:border-product" data-testid="composer-card">
          {/* The field is clipped to the card's corners on its own, so the Prompt Feed can open over the card's edge. */}
          <div class="pointer-events-none absolute inset-0 overflow-hidden rounded-xl">
            <canvas ref={canvas} id="scout-canvas" aria-hidden="true" class="absolute inset-0 h-full w-full" />
          </div>
          {/* The text area opens the card, so a tip pointing at it from above leaves the card clear. */}
          <textarea
            ref={area}
            id={COMPOSER_INPUT_ID}
            rows={2}
            data-guidance="prompt-box"
            class="relative block max-h-40 w-full resize-none bg-transparent px-3 pb-2 pt-3 text-sm text-text-strong placeholder:text-text-soft focus:outline-none"
            placeholder="Type to activate zornes... (Enter to send, Shift+Enter for a new line)"
            value={text}
            onInput={(event) => {
              screen.composerText.value = event.currentTarget.value;
              screen.historyCursor.value = -1;
              lookForMention(event.currentTarget);
            }}
            onKeyDown={onKeyDown}
            onKeyUp={(event) => {
              if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) lookForMention(event.currentTarget);
            }}
            onClick={(event) => lookForMention(event.currentTarget)}
            onBlur={(event) => {
              const el = event.currentTarget;
              screen.composerCaret = { start: el.selectionStart, end: el.selectionEnd, text: el.value };
              setTimeout(() => (popup.value = null), 120);
            }}
          />
          <AttachmentChips screen={screen} />
          <div class="relative flex items-center gap-1 border-t border-rule-soft px-3 py-2" data-testid="composer-actions">
            <span class="mr-2 flex shrink-0 items-center gap-2 font-mono text-[10px] tracking-wider">
              <span class="h-1.5 w-1.5 rounded-full" style={{ background: intent.value.color }} />
              {mode && label && <span class="text-text-mute" data-testid="intent-mode">{mode.hud}</span>}
              <span class={busy ? "text-product" : "text-text-soft"}>{busy ? "RUNNING" : "READY"}</span>
            </span>
            <input
              ref={filePicker}
              type="file"
              multiple
              class="hidden"
              data-testid="attach-input"
              onChange={(event) => {
                const files = takePickedFiles(event.currentTarget);
                attachFiles(screen, files).catch((error) => showNotice(screen, messageOf(error, "the file could not be read")));
              }}
            />
            <Button tone="ghost" title="Attach files" onClick={() => filePicker.current?.click()}>
              attach
            </Button>
            <Button
              tone="ghost"
              title="Enhance Prompt (original stays one ↑ away in history)"
              disabled={screen.enhancing.value || text.trim() === ""}
              onClick={() => void handleEnhancePrompt(screen)}
            >
              {screen.enhancing.value ? "Enhancing…" : "enhance"}
            </Button>
            <Button
              tone="ghost"
              title="Dictate"
              aria-pressed={listening.value}
              class={listening.value ? "text-product" : undefined}
              onClick={() => startVoiceInput(screen, listening)}
            >
              voice
            </Button>
            <Button tone="ghost" title="Skills, artifacts and memories to quote" onClick={() => (screen.contextOpen.value = true)}>
              skills
            </Button>
            <PromptFeedButton screen={screen} place="composer" label="history ↑↓" />
            <span class="ml-auto flex shrink-0 items-center gap-2">
              {busy && (
                <Button
                  tone="danger"
                  onClick={() => {
                    const runId = screen.activeRunId.value;
                    if (runId) cancelRun(runId).catch((error) => showNotice(screen, messageOf(error, "unknown error")));
                  }}
                >
                  Cancel
                </Button>
              )}
              <Button tone="primary" disabled={busy || text.trim() === ""} onClick={() => void sendPrompt(screen)}>
                Send
              </Button>
            </span>
          </div>
        </div>
        <ComposerFooter screen={screen} text={text} label={label} estimate={estimate} learned={learned} />
        <ComposerModelChips screen={screen} />
      </ComposerDropZone>
    </footer>
  );
}
