// The settings' runtime section: whether the local runtime answers and where,
// its base URL and access key, Auto Detect and Health, the connect-link
// scanner (a link to another machine is used only once the user agrees), and
// the modes the runtime offers with their availability.

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { ConnectLinkScanner } from "./ConnectLinkScanner";
import { isLocalRuntimeOrigin, type KestrivelConnectLink } from "./connectLink";
import {
  applyConnectLink,
  autoDetectRuntime,
  checkRuntime,
  onRuntimeStatus,
  runtimeModes,
  runtimeStatus,
  setRuntimeAccessKey,
  setRuntimeBaseUrl,
  type RuntimeModeRow,
  type RuntimeStatus,
} from "./runtimeClient";

/** The question asked before a link to another machine is used. */
export function foreignLinkQuestion(link: Pick<KestrivelConnectLink, "origin">): string {
  return `This connect link points to ${link.origin}, another machine. Its key and your prompts will be sent there. Connect to it?`;
}

export function statusLine(status: RuntimeStatus | null): string {
  if (!status) return "Checking…";
  return status.connected ? `Connected · ${status.origin}` : `Not running · last checked ${status.origin}`;
}

const AVAILABILITY_TONE: Record<RuntimeModeRow["availability"], string> = {
  ready: "bg-product/15 text-product",
  admittable: "bg-surface-3 text-text-default",
  cloud: "bg-sky-500/15 text-sky-700",
  unavailable: "bg-red-500/10 text-red-600",
};

export interface RuntimePanelProps {
  /** Asks the user a yes/no question; the browser's confirm by default. */
  confirm?: (question: string) => boolean;
}

export function RuntimePanel({ confirm = (question) => window.confirm(question) }: RuntimePanelProps) {
  const status = useSignal<RuntimeStatus | null>(null);
  const rows = useSignal<RuntimeModeRow[]>([]);
  const base = useSignal("");
  const key = useSignal("");
  const scanning = useSignal(false);
  const working = useSignal(false);
  const message = useSignal<string | null>(null);

  const show = (next: RuntimeStatus) => {
    status.value = next;
    base.value = next.baseUrl;
  };
  const loadModes = () =>
    runtimeModes()
      .then((modes) => (rows.value = modes.rows))
      .catch((error) => console.error("[Settings] runtime.modes failed", error));

  const act = async (work: () => Promise<RuntimeStatus>, done?: (next: RuntimeStatus) => string | null) => {
    working.value = true;
    message.value = null;
    try {
      const next = await work();
      show(next);
      message.value = done ? done(next) : null;
      await loadModes();
    } catch (error) {
      message.value = error instanceof Error ? error.message : String(error);
    } finally {
      working.value = false;
    }
  };

  useEffect(() => {
    runtimeStatus()
      .then(show)
      .catch((error) => (message.value = error instanceof Error ? error.message : String(error)));
    void loadModes();
    return onRuntimeStatus((next) => {
      show(next);
      void loadModes();
    });
  }, []);

  const healthText = (next: RuntimeStatus) =>
    next.answers || next.connected ? "Health: the runtime answers." : `Health: no runtime answers at ${next.origin}.`;

  const useLink = (link: KestrivelConnectLink) => {
    scanning.value = false;
    const local = isLocalRuntimeOrigin(link);
    if (!local && !confirm(foreignLinkQuestion(link))) {
      message.value = "The link was not used.";
      return;
    }
    const text =
      `${link.origin}/connect#k=${encodeURIComponent(link.apiKey)}` +
      (link.modelExplicit ? `&m=${encodeURIComponent(link.model)}` : "") +
      (link.app ? `&n=${encodeURIComponent(link.app)}` : "");
    void act(() => applyConnectLink(text, !local), healthText);
  };

  return (
    <div class="rounded-lg border border-rule bg-surface-2 p-3" data-testid="runtime-panel">
      <div class="flex items-center gap-2">
        <span class="font-display text-sm font-semibold text-text-strong">Kestrivel Runtime</span>
        <span
          data-testid="runtime-status"
          class={joinClassNames(
            "rounded-full px-2 py-0.5 font-mono text-[10px]",
            status.value?.connected ? "bg-product/15 text-product" : "bg-surface-3 text-text-mute",
          )}
        >
          {statusLine(status.value)}
        </span>
      </div>
      <p class="mt-1 text-[11px] text-text-mute">The local runtime serves modes instead of model names; its models are offered while it answers.</p>
      <div class="mt-2 flex gap-2">
        <input
          aria-label="Runtime base URL"
          class="h-8 min-w-0 flex-1 rounded-md border border-rule bg-card px-2 font-mono text-xs"
          value={base.value}
          onInput={(event) => (base.value = event.currentTarget.value)}
        />
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" disabled={working.value} onClick={() => void act(() => setRuntimeBaseUrl(base.value), healthText)}>
          Save
        </button>
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" disabled={working.value} onClick={() => void act(checkRuntime, healthText)}>
          Health
        </button>
        <button
          type="button"
          class="h-8 rounded-md border border-rule px-2 text-xs"
          disabled={working.value}
          onClick={() => void act(autoDetectRuntime, (next) => (next.found ? `Found a runtime at ${next.found}.` : "No runtime found on this machine."))}
        >
          Auto Detect
        </button>
      </div>
      <div class="mt-2 flex gap-2">
        <input
          type="password"
          autocomplete="off"
          aria-label="Runtime access key"
          class="h-8 min-w-0 flex-1 rounded-md border border-rule bg-card px-2 font-mono text-xs"
          placeholder={status.value?.hasKey ? status.value.maskedKey : "the runtime’s default key"}
          value={key.value}
          onInput={(event) => (key.value = event.currentTarget.value)}
        />
        <button
          type="button"
          class="h-8 rounded-md bg-product px-3 font-display text-xs text-white disabled:opacity-40"
          disabled={working.value || key.value.trim() === ""}
          onClick={() => void act(() => setRuntimeAccessKey(key.value.trim()), () => ((key.value = ""), "Key saved."))}
        >
          Save key
        </button>
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" onClick={() => (scanning.value = !scanning.value)}>
          Connect link…
        </button>
      </div>
      {status.value && !status.value.local && (
        <p class="mt-1 text-[11px] text-amber-600">This runtime is on another machine: prompts and the key travel to it{status.value.baseUrl.startsWith("http:") ? " unencrypted" : ""}.</p>
      )}
      {message.value && (
        <p data-testid="runtime-message" class="mt-1 text-[11px] text-text-mute">
          {message.value}
        </p>
      )}
      {scanning.value && (
        <div class="mt-2">
          <ConnectLinkScanner onLink={(link) => useLink(link)} onClose={() => (scanning.value = false)} />
        </div>
      )}
      <ul class="mt-2 flex flex-col gap-1" data-testid="runtime-modes">
        {rows.value.map((row) => (
          <li key={row.id} class="flex items-center gap-2 text-[11px]" data-mode={row.id}>
            <span class="font-mono text-text-default">{row.name}</span>
            <span class={joinClassNames("rounded-full px-1.5 font-mono text-[10px]", AVAILABILITY_TONE[row.availability])}>{row.availability}</span>
            {row.why && <span class="text-text-mute">{row.why}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
