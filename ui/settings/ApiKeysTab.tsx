import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { openExternal } from "../foundation/openExternal";
import { RuntimePanel } from "../runtime/RuntimePanel";
import { CustomProvidersSection } from "./CustomProvidersSection";
import { hasApiKey, keyStorage, sessionOnlyMessage, setApiKey } from "./keysClient";
import { setProviderBest } from "./routingClient";
import { useTimedMessage } from "./useTimedMessage";

/** The built-in key providers, in order. */
export const KEY_PROVIDERS = [
  { id: "google", label: "Google", help: "Used for Gemini 3.x models.", placeholder: "AIza…", dashboard: "https://aistudio.google.com/app/apikey" },
  { id: "openai", label: "OpenAI", help: "Used for GPT-5.x models.", placeholder: "sk-…", dashboard: "https://platform.openai.com/api-keys" },
  { id: "anthropic", label: "Anthropic", help: "Used for Claude 4.5–4.7 models.", placeholder: "sk-ant-…", dashboard: "https://console.anthropic.com/settings/keys" },
  { id: "opencode-go", label: "OpenCode Go", help: "Used for the OpenCode Go gateway.", placeholder: "sk-…", dashboard: "https://opencode.ai/auth" },
  { id: "openrouter", label: "OpenRouter", help: "Aggregates open + closed + free models.", placeholder: "sk-or-…", dashboard: "https://openrouter.ai/keys" },
] as const;

/** A first key longer than this routes every role to the provider's best model. */
const ROUTABLE_KEY_LENGTH = 10;

type Provider = (typeof KEY_PROVIDERS)[number];

function ProviderCard({ provider }: { provider: Provider }) {
  const { id, label, help, placeholder, dashboard } = provider;
  const saved = useSignal<boolean | null>(null);
  const value = useSignal("");
  const shown = useSignal(false);
  const [message, showMessage] = useTimedMessage<string>();
  const confirmRemove = useSignal(false);
  const sessionOnly = sessionOnlyMessage(keyStorage.value);

  useEffect(() => {
    hasApiKey(id)
      .then((set) => (saved.value = set))
      .catch((error) => {
        console.error(`[Settings] keys.has ${id} failed`, error);
        saved.value = false;
      });
  }, [id]);

  const store = async (key: string) => {
    const hadKey = saved.value === true;
    try {
      await setApiKey(id, key);
      saved.value = key !== "";
      value.value = "";
      showMessage(key === "" ? "Removed" : "Saved ✓", 1500);
    } catch (error) {
      showMessage(error instanceof Error ? error.message : String(error));
      return;
    }
    if (hadKey || key.length <= ROUTABLE_KEY_LENGTH) return;
    try {
      const view = await setProviderBest(id);
      showMessage(`All modes routed to ${view.picked?.name ?? ""}.`, 4000);
    } catch (error) {
      console.error(`[Settings] routing to ${id} failed`, error);
    }
  };

  return (
    <div class="rounded-lg border border-rule bg-surface-2 p-3" data-provider={id}>
      <div class="flex items-center gap-2">
        <span class="font-display text-sm font-semibold text-text-strong">{label}</span>
        <button type="button" class="text-[11px] text-product hover:underline" title={`Open ${label} key dashboard in your browser`} onClick={() => void openExternal(dashboard)}>
          Get key
        </button>
        <span
          class={joinClassNames(
            "rounded-full px-2 py-0.5 font-mono text-[10px]",
            !saved.value ? "bg-surface-3 text-text-mute" : sessionOnly ? "bg-amber-500/15 text-amber-700" : "bg-product/15 text-product",
          )}
          title={saved.value ? (sessionOnly ?? "A key is stored — it isn't validated until a run uses it") : undefined}
        >
          {!saved.value ? "not set" : sessionOnly ? "saved for this session" : "saved"}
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

/** The "API keys" tab: where keys are kept when that is not the keyring (the dialog reads it), the runtime card, then one card per built-in provider. */
export function ApiKeysTab() {
  const sessionOnly = sessionOnlyMessage(keyStorage.value);
  return (
    <div class="flex flex-col gap-2">
      {sessionOnly && (
        <p role="status" data-testid="keys-session-only" class="rounded-md border border-amber-400/60 bg-amber-500/10 px-3 py-2 text-[11px] text-amber-800 dark:text-amber-200">
          {sessionOnly}
        </p>
      )}
      <RuntimePanel />
      <h3 class="mt-2 font-display text-xs font-semibold text-text-strong">Built-in providers</h3>
      {KEY_PROVIDERS.map((provider) => (
        <ProviderCard key={provider.id} provider={provider} />
      ))}
      <CustomProvidersSection />
    </div>
  );
}
