import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import {
  deleteCustomProvider,
  listCustomProviders,
  newCustomProvider,
  saveCustomProvider,
  testCustomProvider,
  type CustomProvider,
} from "./customProvidersClient";
import { useTimedMessage } from "./useTimedMessage";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const field = "h-7 w-full rounded-md border border-rule bg-card px-2 text-xs text-text-default focus:border-product focus:outline-none";

/** What a save sends: the key only when one was typed, so the stored key is kept otherwise. */
function toSave(copy: CustomProvider): CustomProvider {
  const { hasKey: _hasKey, apiKey, ...rest } = copy;
  return apiKey ? { ...rest, apiKey } : rest;
}

function ProviderEditor({ saved, onList }: { saved: CustomProvider; onList: (list: CustomProvider[]) => void }) {
  const copy = useSignal<CustomProvider>({ ...saved, apiKey: "" });
  const [message, showMessage] = useTimedMessage<{ text: string; ok: boolean }>();
  const testing = useSignal(false);
  const confirmDelete = useSignal(false);
  const edited = JSON.stringify(toSave(copy.value)) !== JSON.stringify(toSave({ ...saved, apiKey: "" }));
  const set = (change: Partial<CustomProvider>) => (copy.value = { ...copy.value, ...change });
  const setModel = (index: number, change: Partial<CustomProvider["models"][number]>) =>
    set({ models: copy.value.models.map((model, at) => (at === index ? { ...model, ...change } : model)) });

  const save = async () => {
    try {
      const list = await saveCustomProvider(toSave(copy.value));
      // The stored provider is the copy now; the typed key lives only in the credential store.
      const stored = list.find((entry) => entry.id === saved.id);
      if (stored) copy.value = { ...stored, apiKey: "" };
      onList(list);
      showMessage({ text: "Saved ✓", ok: true }, 1500);
    } catch (error) {
      showMessage({ text: messageOf(error), ok: false });
    }
  };
  const test = async () => {
    testing.value = true;
    try {
      const result = await testCustomProvider(toSave(copy.value));
      showMessage({ text: result.message, ok: result.ok });
    } catch (error) {
      showMessage({ text: messageOf(error), ok: false });
    }
    testing.value = false;
  };

  return (
    <div class="flex flex-col gap-2 rounded-lg border border-rule bg-surface-2 p-3" data-custom-provider={saved.id}>
      <div class="flex items-center gap-2">
        <span class="font-display text-sm font-semibold text-text-strong">{saved.name}</span>
        {edited && <span class="rounded-full bg-amber-100 px-2 py-0.5 text-[10px] text-amber-800 dark:bg-amber-950 dark:text-amber-300">unsaved changes</span>}
      </div>
      <label class="text-[11px] text-text-mute">
        Display name
        <input class={field} value={copy.value.name} onInput={(event) => set({ name: event.currentTarget.value })} />
      </label>
      <label class="text-[11px] text-text-mute">
        Base URL
        <input class={joinClassNames(field, "font-mono")} value={copy.value.baseUrl} onInput={(event) => set({ baseUrl: event.currentTarget.value })} />
      </label>
      <label class="flex items-center gap-2 text-[11px] text-text-default">
        <input type="checkbox" class="accent-product" checked={copy.value.requiresAuth} onChange={(event) => set({ requiresAuth: event.currentTarget.checked })} />
        Requires API key
      </label>
      {copy.value.requiresAuth && (
        <label class="text-[11px] text-text-mute">
          API key
          <input
            type="password"
            autocomplete="off"
            class={joinClassNames(field, "font-mono")}
            placeholder={saved.hasKey ? "saved — type to replace" : ""}
            value={copy.value.apiKey ?? ""}
            onInput={(event) => set({ apiKey: event.currentTarget.value })}
          />
        </label>
      )}
      <div class="flex items-center">
        <span class="text-[11px] font-semibold text-text-strong">Models</span>
        <button type="button" class="ml-auto text-[11px] text-product" onClick={() => set({ models: [...copy.value.models, { id: "model-id", name: "My model", contextWindow: 32000 }] })}>
          Add model
        </button>
      </div>
      {copy.value.models.length === 0 && <p class="text-[11px] text-text-soft">No models defined.</p>}
      {copy.value.models.map((model, index) => (
        <div key={index} class="flex gap-1">
          <input class={joinClassNames(field, "font-mono")} aria-label="Model id" value={model.id} onInput={(event) => setModel(index, { id: event.currentTarget.value })} />
          <input class={field} aria-label="Model name" value={model.name} onInput={(event) => setModel(index, { name: event.currentTarget.value })} />
          <input
            class={joinClassNames(field, "w-24")}
            type="number"
            aria-label="Context size"
            value={model.contextWindow}
            onInput={(event) => setModel(index, { contextWindow: Number(event.currentTarget.value) })}
          />
          <button type="button" class="px-1 text-xs text-text-mute hover:text-red-600" title="Delete model" onClick={() => set({ models: copy.value.models.filter((_, at) => at !== index) })}>
            ×
          </button>
        </div>
      ))}
      <div class="flex flex-wrap items-center gap-2">
        <button type="button" class="h-7 rounded-md bg-product px-3 text-xs text-white" onClick={() => void save()}>
          Save provider
        </button>
        <button
          type="button"
          class="h-7 rounded-md border border-rule px-3 text-xs disabled:opacity-40"
          disabled={testing.value}
          title={edited ? "Tests the values shown here, including unsaved edits" : undefined}
          onClick={() => void test()}
        >
          {testing.value ? "Testing…" : "Test connection"}
        </button>
        <button
          type="button"
          class="ml-auto h-7 rounded-md border border-rule px-3 text-xs text-red-600 dark:text-red-400"
          onClick={() => {
            if (confirmDelete.value) {
              confirmDelete.value = false;
              deleteCustomProvider(saved.id)
                .then(onList)
                .catch((error) => showMessage({ text: messageOf(error), ok: false }));
              return;
            }
            confirmDelete.value = true;
            setTimeout(() => (confirmDelete.value = false), 3000);
          }}
        >
          {confirmDelete.value ? "Really delete?" : "Delete"}
        </button>
      </div>
      {message.value && (
        <p class={joinClassNames("text-[11px]", message.value.ok ? "text-green-700 dark:text-green-400" : "text-red-600 dark:text-red-400")} data-testid="provider-message">
          {message.value.text}
        </p>
      )}
    </div>
  );
}

/** The "API keys" tab's custom OpenAI-compatible providers: each edited as a local copy until saved. */
export function CustomProvidersSection() {
  const providers = useSignal<CustomProvider[] | null>(null);
  const problem = useSignal<string | null>(null);
  useEffect(() => {
    listCustomProviders()
      .then((list) => (providers.value = list))
      .catch((error) => (problem.value = messageOf(error)));
  }, []);
  const add = async () => {
    try {
      providers.value = await saveCustomProvider(newCustomProvider());
    } catch (error) {
      problem.value = messageOf(error);
    }
  };
  return (
    <div class="flex flex-col gap-2" data-testid="custom-providers">
      <div class="mt-2 flex items-center">
        <h3 class="font-display text-xs font-semibold text-text-strong">Custom OpenAI-compatible providers</h3>
        <button type="button" class="ml-auto text-[11px] text-product" onClick={() => void add()}>
          Add provider
        </button>
      </div>
      {problem.value && <p class="text-[11px] text-red-600 dark:text-red-400">{problem.value}</p>}
      {providers.value?.length === 0 && (
        <p class="text-[11px] text-text-mute">
          No custom providers yet. Add OpenRouter, Ollama, LM Studio, vLLM, or any other <code>/v1</code> endpoint here.
        </p>
      )}
      {providers.value?.map((provider) => <ProviderEditor key={provider.id} saved={provider} onList={(list) => (providers.value = list)} />)}
    </div>
  );
}
