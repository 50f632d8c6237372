import type { Screen } from "./screen";
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { NO_COMPOSER_INTENT, showsIntentLabel, updateComposerIntent, type ComposerIntent } from "../planning/composerIntent";
import { detectIntentMode, INTENT_MODES, intentLabel } from "../planning/intentModes";
import {
  filterMentionItems,
  findMentionQuery,
  insertMention,
  MENTION_EMPTY_TEXTS,
  MENTION_TABS,
  mentionHint,
  moveHighlight,
  nextMentionTab,
  type MentionItem,
  type MentionQuery,
  type MentionTab,
} from "../planning/mentions";
import { EMPTY_MENTION_POOL, refreshMentionPool, type MentionPool } from "../planning/mentionPool";
import { learnedChipText, learnedChipTooltip } from "../library/insightBoard";
import { learnedBias } from "../library/learnedChip";
import { PromptLibraryButton } from "../library/PromptLibraryPopover";
import { Button } from "./Button";
import { storeCompareBaseline, storeDraft, storeWorkflowMode, WORKFLOW_MODES } from "./composerSettings";
import { NoticeBar } from "./NoticeBar";
import { ParticleField } from "./ParticleField";
import { PromptFeedButton } from "./PromptFeed";
import { COMPOSER_INPUT_ID, focusComposer } from "./composerCaret";
import { exportWorkspace, importFile } from "./workspaceTransfer";
import { attachFiles, attachmentSizeText, clearAttachments, detachFile, takePickedFiles } from "./composerAttachments";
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

interface Popup {
  range: MentionQuery;
  tab: MentionTab;
  index: number;
}

export function Composer({ screen }: { screen: Screen }) {
  const filePicker = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const intent = useSignal<ComposerIntent>(NO_COMPOSER_INTENT);
  const popup = useSignal<Popup | null>(null);
  /** Files are being dragged over the composer. */
  const dragging = useSignal(false);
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
      const items = itemsOf(open.tab, open.range.query);
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        popup.value = { ...open, index: moveHighlight(open.index, event.key === "ArrowDown" ? 1 : -1, items.length) };
        return;
      }
      if (event.key === "Tab") {
        event.preventDefault();
        lastTab.current = nextMentionTab(open.tab);
        popup.value = { ...open, tab: lastTab.current, index: 0 };
        return;
      }
      if (event.key === "Enter") {
        event.preventDefault();
        const item = items[open.index];
        if (item) insert(item);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        popup.value = null;
        return;
      }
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
      <div
        class={"relative mx-auto max-w-6xl rounded-lg" + (dragging.value ? " ring-2 ring-product" : "")}
        data-testid="composer-drop"
        data-dragging={dragging.value || undefined}
        onDragOver={(event) => {
          if (!event.dataTransfer?.types.includes("Files")) return;
          event.preventDefault();
          dragging.value = true;
        }}
        onDragLeave={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) dragging.value = false;
        }}
        onDrop={(event) => {
          event.preventDefault();
          dragging.value = false;
          const files = [...(event.dataTransfer?.files ?? [])];
          if (files.length > 0) attachFiles(screen, files).catch((error) => showNotice(screen, messageOf(error, "the file could not be read")));
        }}
      >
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
          {screen.attachments.value.length > 0 && (
            <div class="relative flex flex-wrap items-center gap-1 px-3 pb-2" data-testid="attachments">
              {screen.attachments.value.map((file) => (
                <span
                  key={file.name}
                  data-testid="attachment-chip"
                  title={file.name}
                  class="flex min-w-0 max-w-[16rem] items-center gap-1 rounded-full border border-rule bg-card px-2 py-0.5 font-mono text-[10px] text-text-soft"
                >
                  <span class="truncate">{file.name}</span>
                  <span class="shrink-0 text-text-mute">{attachmentSizeText(file.size)}</span>
                  <button type="button" class="shrink-0" title={"Remove " + file.name} onClick={() => detachFile(screen, file.name)}>
                    ×
                  </button>
                </span>
              ))}
              <button type="button" class="font-mono text-[10px] text-text-mute underline" onClick={() => clearAttachments(screen)}>
                clear all
              </button>
            </div>
          )}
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
        <ComposerModelChips screen={screen} />
      </div>
    </footer>
  );
}

const FOOTER_BUTTON = "rounded px-1.5 py-0.5 font-mono text-[10px] text-text-mute hover:bg-hover-bg";

/** The mention popup over the composer: the tab's matching items, the highlighted one inserted with Enter. */
function MentionPopup({ open, items, onHover, onChoose }: { open: Popup; items: MentionItem[]; onHover: (index: number) => void; onChoose: (item: MentionItem) => void }) {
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
