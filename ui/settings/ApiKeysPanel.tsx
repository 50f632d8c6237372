import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { MarkovianEngineTab } from "../chunked/MarkovianEngineTab";
import { RuntimePanel } from "../runtime/RuntimePanel";
import { hasApiKey, setApiKey } from "./keysClient";

/** The built-in key providers, in order. */
export const KEY_PROVIDERS = [
  { id: "google", label: "Google", help: "Used for Gemini 3.x models.", placeholder: "AIza…" },
  { id: "openai", label: "OpenAI", help: "Used for GPT-5.x models.", placeholder: "sk-…" },
  { id: "anthropic", label: "Anthropic", help: "Used for Claude 4.5–4.7 models.", placeholder: "sk-ant-…" },
  { id: "opencode-go", label: "OpenCode Go", help: "Used for the OpenCode Go gateway.", placeholder: "sk-…" },
  { id: "openrouter", label: "OpenRouter", help: "Aggregates open + closed + free models.", placeholder: "sk-or-…" },
] as const;

function ProviderCard({ id, label, help, placeholder }: (typeof KEY_PROVIDERS)[number]) {
  const saved = useSignal<boolean | null>(null);
  const value = useSignal("");
  const shown = useSignal(false);
  const message = useSignal<string | null>(null);
  const confirmRemove = useSignal(false);

  useEffect(() => {
    hasApiKey(id)
      .then((set) => (saved.value = set))
      .catch((error) => {
        console.error(`[Settings] keys.has ${id} failed`, error);
        saved.value = false;
      });
  }, [id]);

  const flash = (text: string) => {
    message.value = text;
    setTimeout(() => (message.value = null), 1500);
  };

  const store = async (key: string) => {
    try {
      await setApiKey(id, key);
      saved.value = key !== "";
      value.value = "";
      flash(key === "" ? "Removed" : "Saved ✓");
    } catch (error) {
      message.value = error instanceof Error ? error.message : String(error);
    }
  };

  return (
    <div class="rounded-lg border border-rule bg-surface-2 p-3" data-provider={id}>
      <div class="flex items-center gap-2">
        <span class="font-display text-sm font-semibold text-text-strong">{label}</span>
        <span
          class={joinClassNames("rounded-full px-2 py-0.5 font-mono text-[10px]", saved.value ? "bg-product/15 text-product" : "bg-surface-3 text-text-mute")}
          title={saved.value ? "A key is stored — it isn't validated until a run uses it" : undefined}
        >
          {saved.value ? "saved" : "not set"}
        </span>
        {message.value && <span class="ml-auto text-[11px] text-text-mute">{message.value}</span>}
      </div>
      <p class="mt-1 text-[11px] text-text-mute">{help}</p>
      <div class="mt-2 flex gap-2">
        <input
          type={(shown.value ? "text" : "password") as "password"}
          autocomplete="off"
          class="h-8 min-w-0 flex-1 rounded-md border border-rule bg-card px-2 font-mono text-xs text-text-default placeholder:text-text-soft focus:border-product focus:outline-none"
          placeholder={placeholder}
          value={value.value}
          onInput={(event) => (value.value = event.currentTarget.value)}
        />
        <button type="button" class="text-[11px] text-text-mute hover:text-text-strong" onClick={() => (shown.value = !shown.value)}>
          {shown.value ? "Hide" : "Show"}
        </button>
        <button
          type="button"
          disabled={value.value.trim() === ""}
          class="h-8 rounded-md bg-product px-3 font-display text-xs text-white disabled:opacity-40"
          onClick={() => void store(value.value.trim())}
        >
          Save
        </button>
        {saved.value && (
          <button
            type="button"
            class="h-8 rounded-md border border-rule px-2 text-xs text-text-mute hover:text-red-600"
            title={confirmRemove.value ? "Click again to remove this key" : "Remove key"}
            onClick={() => {
              if (confirmRemove.value) {
                confirmRemove.value = false;
                void store("");
                return;
              }
              confirmRemove.value = true;
              setTimeout(() => (confirmRemove.value = false), 3000);
            }}
          >
            {confirmRemove.value ? "Remove?" : "×"}
          </button>
        )}
      </div>
    </div>
  );
}

type SettingsTab = "keys" | "engine";

function TabButton({ tab, current, label }: { tab: SettingsTab; current: { value: SettingsTab }; label: string }) {
  return (
    <button
      type="button"
      aria-pressed={current.value === tab}
      class={joinClassNames("font-display text-xs font-medium", current.value === tab ? "text-product" : "text-text-mute hover:text-text-strong")}
      onClick={() => (current.value = tab)}
    >
      {label}
    </button>
  );
}

/** The settings dialog: the cloud keys (one card per built-in provider) and the chunked engine's tab. */
export function ApiKeysPanel({ onClose, onOpenInspector }: { onClose: () => void; onOpenInspector?: () => void }) {
  useEscapeKey(onClose);
  const tab = useSignal<SettingsTab>("keys");

  return (
    <div
      class="absolute inset-0 z-40 flex items-center justify-center bg-black/40"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="flex max-h-[85vh] w-[34rem] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Settings">
        <header class="flex items-start border-b border-rule-soft px-5 py-3">
          <div>
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">Settings</p>
            <h2 class="font-display text-base font-semibold text-text-strong">{tab.value === "keys" ? "Cloud Models" : "Engine"}</h2>
          </div>
          <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Close settings" title="Close settings" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="flex gap-4 border-b border-rule-soft px-5 py-2">
          <TabButton tab="keys" current={tab} label="API keys" />
          <TabButton tab="engine" current={tab} label="Engine" />
        </div>
        <div class="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-5 py-4">
          {tab.value === "keys" ? (
            <>
              <h3 class="font-display text-xs font-semibold text-text-strong">Built-in providers</h3>
              {KEY_PROVIDERS.map((provider) => (
                <ProviderCard key={provider.id} {...provider} />
              ))}
              <h3 class="mt-2 font-display text-xs font-semibold text-text-strong">Local runtime</h3>
              <RuntimePanel />
            </>
          ) : (
            <MarkovianEngineTab onOpenInspector={onOpenInspector} />
          )}
        </div>
        <footer class="flex items-center border-t border-rule-soft px-5 py-3">
          <span class="text-[11px] text-text-mute">Keys and routing are stored locally on this device.</span>
          <button type="button" class="ml-auto h-8 rounded-md bg-product px-4 font-display text-xs text-white" onClick={onClose}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
