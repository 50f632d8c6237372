// The settings' runtime card: whether the runtime answers and where, its base
// URL and access key (either field also takes a connect link), Auto Detect,
// Health, routing the roles onto its modes, the connect-link scanner (a link
// to another machine is used only once the user agrees), and the modes the
// runtime reported with their availability (and when, while it does not answer).

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { keyStorage, sessionOnlyMessage } from "../settings/keysClient";
import { readCatalogue, setAllRoles, setKestrivelRouting } from "../settings/routingClient";
import { ConnectLinkScanner } from "./ConnectLinkScanner";
import { isLocalRuntimeOrigin, parseKestrivelConnectLink, type KestrivelConnectLink, type LinkSource } from "./connectLink";
import {
  applyConnectLink,
  autoDetectRuntime,
  checkRuntime,
  onRuntimeStatus,
  refreshRuntimeModes,
  runtimeClasses,
  runtimeModes,
  runtimeStatus,
  setRuntimeAccessKey,
  setRuntimeBaseUrl,
  type RuntimeModeRow,
  type RuntimeModes,
  type RuntimeStatus,
} from "./runtimeClient";
import {
  KEEP_ROUTING,
  NOTHING_ROUTABLE,
  ROUTE_ROLES_HINT,
  SCAN_HINT,
  everyRoleRouted,
  foundText,
  linkAppliedText,
  linkModeApplied,
  linkModeNotReady,
  linkModeOffered,
  linkSilentText,
  modesLine,
  modesReportedText,
  NO_MODES_DETECTED,
  notFoundText,
  readyClasses,
  rolesRoutedText,
  routeEveryRole,
  routedRoles,
  type RuntimeBadge,
} from "./runtimeCardText";

/** The question asked before a link to another machine is used. */
export function foreignLinkQuestion(link: Pick<KestrivelConnectLink, "origin">): string {
  return `This connect link points to ${link.origin}, another machine. Its key and your prompts will be sent there. Connect to it?`;
}

export const DEFAULT_KEY = "kx-plain";
const DEFAULT_BASE = "http://127.0.0.1:8088/v1";

export function badgeOf(status: RuntimeStatus | null, checking: boolean): RuntimeBadge {
  if (checking) return "checking";
  if (!status || (status.checkedAt === 0 && status.answers === undefined && !status.connected)) return "unknown";
  return status.connected || status.answers ? "online" : "offline";
}

const BADGE_TONE: Record<RuntimeBadge, string> = {
  online: "bg-product/15 text-product",
  offline: "bg-red-500/10 text-red-600",
  checking: "bg-surface-3 text-text-default",
  unknown: "bg-surface-3 text-text-mute",
};

const AVAILABILITY_TONE: Record<RuntimeModeRow["availability"], string> = {
  ready: "bg-product/15 text-product",
  admittable: "bg-surface-3 text-text-default",
  cloud: "bg-sky-500/15 text-sky-700",
  unavailable: "bg-red-500/10 text-red-600",
};

const errorText = (error: unknown) => (error instanceof Error ? error.message : String((error as { message?: string })?.message ?? error));

export interface RuntimePanelProps {
  /** Asks the user a yes/no question; the browser's confirm by default. */
  confirm?: (question: string) => boolean;
}

/** A term of the help text, in bold. */
const HelpTerm = ({ children }: { children: string }) => <strong class="text-text-strong">{children}</strong>;
/** A literal of the help text, as code. */
const HelpCode = ({ children }: { children: string }) => <code class="rounded bg-surface-3 px-1 font-mono text-[10px]">{children}</code>;

export function RuntimePanel({ confirm = (question) => window.confirm(question) }: RuntimePanelProps) {
  const status = useSignal<RuntimeStatus | null>(null);
  const rows = useSignal<RuntimeModeRow[]>([]);
  const discoveredAt = useSignal<number | null>(null);
  const modesRead = useSignal(false);
  const lines = useSignal<string | null>(null);
  const base = useSignal("");
  const key = useSignal("");
  const keyShown = useSignal(false);
  const keyFlash = useSignal(false);
  const scanning = useSignal(false);
  const checking = useSignal(false);
  const message = useSignal<string | null>(null);
  const note = useSignal<string | null>(null);
  const offer = useSignal<{ id: string; name: string } | null>(null);

  const showModes = (modes: RuntimeModes) => {
    rows.value = modes.rows;
    discoveredAt.value = modes.discoveredAt;
    modesRead.value = true;
  };
  const show = (next: RuntimeStatus) => {
    status.value = next;
    base.value = next.baseUrl;
  };
  const healthUrl = () => `${status.value?.origin ?? new URL(DEFAULT_BASE).origin}/healthz`;
  const fail = (error: unknown) => (message.value = errorText(error));

  /** The modes and ready classes, read again after the runtime answered. */
  const refreshLines = async () => {
    const modes = await refreshRuntimeModes();
    showModes(modes);
    const classes = await runtimeClasses().then(
      (found) => readyClasses(found.classes),
      () => null,
    );
    lines.value = modesLine(modes.rows.length, classes);
  };

  const modeName = async () => {
    const { models } = await readCatalogue();
    return (id: string) => models.find((model) => model.id === id)?.name ?? id;
  };

  /** Routes the roles onto the runtime's modes while the routing was never changed. */
  const routeWhilePristine = async () => {
    const catalogue = await readCatalogue();
    if (!catalogue.routing.pristine) return;
    const routed = await setKestrivelRouting();
    note.value = rolesRoutedText(routedRoles(routed.assigned ?? {}, await modeName()));
  };

  const check = async (work: () => Promise<void>) => {
    checking.value = true;
    message.value = null;
    note.value = null;
    offer.value = null;
    try {
      await work();
    } catch (error) {
      fail(error);
    } finally {
      checking.value = false;
    }
  };

  const health = () =>
    check(async () => {
      const next = await checkRuntime();
      show(next);
      if (next.answers || next.connected) await refreshLines();
    });

  const autoDetect = () =>
    check(async () => {
      const next = await autoDetectRuntime();
      show(next);
      if (!next.found) {
        message.value = notFoundText(healthUrl());
        return;
      }
      message.value = foundText(next.found);
      await refreshLines();
      await routeWhilePristine();
    });

  const routeRoles = async () => {
    note.value = null;
    offer.value = null;
    try {
      const routed = await setKestrivelRouting();
      note.value = routedRoles(routed.assigned ?? {}, await modeName());
    } catch {
      note.value = NOTHING_ROUTABLE;
    }
  };

  /** The link's mode, once its runtime answered. */
  const applyLinkModel = async (link: KestrivelConnectLink) => {
    if (!link.modelExplicit || link.model === "kestrivel/auto") return routeWhilePristine();
    const catalogue = await readCatalogue();
    const id = link.model.toLowerCase();
    const mode = catalogue.models.find((model) => model.id === id && model.provider === "kestrivel");
    if (!mode || !catalogue.available.has(id)) {
      note.value = linkModeNotReady(link.model);
      return;
    }
    if (catalogue.routing.pristine) {
      await setAllRoles(id);
      note.value = linkModeApplied(mode.name, link.model);
      return;
    }
    note.value = linkModeOffered(link.model);
    offer.value = { id, name: mode.name };
  };

  const useLink = (link: KestrivelConnectLink, source: LinkSource) => {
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
    void check(async () => {
      const applied = linkAppliedText(link, source);
      message.value = applied;
      base.value = link.baseUrl;
      key.value = "";
      const next = await applyConnectLink(text, !local);
      show(next);
      if (!next.answers) {
        message.value = applied + linkSilentText(link);
        return;
      }
      await refreshLines();
      await applyLinkModel(link);
    });
  };

  /** A field that was given a whole connect link applies it instead. */
  const takesLink = (text: string) => {
    const link = parseKestrivelConnectLink(text);
    if (!link) return false;
    useLink(link, "link");
    return true;
  };

  const storeBase = async () => {
    if (base.value.trim() === (status.value?.baseUrl ?? "")) return;
    try {
      show(await setRuntimeBaseUrl(base.value));
    } catch (error) {
      fail(error);
    }
  };

  const storeKey = async () => {
    try {
      show(await setRuntimeAccessKey(key.value.trim()));
      key.value = "";
      keyFlash.value = true;
      setTimeout(() => (keyFlash.value = false), 1500);
    } catch (error) {
      fail(error);
    }
  };

  useEffect(() => {
    runtimeStatus().then(show).catch(fail);
    const readModes = () =>
      runtimeModes()
        .then(showModes)
        .catch((error) => console.error("[Settings] runtime.modes failed", error));
    void readModes();
    return onRuntimeStatus((next) => {
      show(next);
      void readModes();
    });
  }, []);

  const badge = badgeOf(status.value, checking.value);
  const hasKey = status.value?.hasKey === true;
  const keysThisSession = sessionOnlyMessage(keyStorage.value);
  const typedKey = key.value.trim();
  const saveDisabled = checking.value || (typedKey === "" && !hasKey) || (typedKey === DEFAULT_KEY && !hasKey);

  return (
    <div class="rounded-lg border border-rule bg-surface-2 p-3" data-testid="runtime-panel">
      <div class="flex items-center gap-2">
        <div class="min-w-0 flex-1">
          <div class="font-display text-sm font-semibold text-text-strong">Kestrivel Runtime</div>
          <div class="truncate text-[11px] text-text-mute" data-testid="runtime-subline">
            OpenAI-compatible runtime provider • {status.value?.baseUrl ?? DEFAULT_BASE}
          </div>
        </div>
        <span data-testid="runtime-status" class={joinClassNames("rounded-full px-2 py-0.5 font-mono text-[10px]", BADGE_TONE[badge])}>
          {badge}
        </span>
      </div>
      <p class="mt-1 text-[11px] text-text-mute" data-testid="runtime-about">
        A mode is <HelpTerm>class × disposition</HelpTerm>: pick <em>what</em> the step needs (
        <HelpTerm>text · code · vision · perception · image · video · speech · transcribe · music · embed · judge</HelpTerm>) and <em>how</em> to choose within it (
        <HelpTerm>auto · fast · deep · cheap · local · fusion · cluster</HelpTerm>), or let <HelpCode>kestrivel/auto</HelpCode> work the class out from the request itself. Paste
        the runtime access key below — localhost can keep the placeholder <HelpCode>{DEFAULT_KEY}</HelpCode>. Any<HelpTerm> .local</HelpTerm> mode stays on-device for every step.
      </p>
      {lines.value && (
        <p class="mt-1 text-[11px] text-text-default" data-testid="runtime-lines">
          {lines.value}
        </p>
      )}
      <label class="mt-2 block text-[11px] font-semibold text-text-default">
        Base URL
        <input
          aria-label="Base URL"
          class="mt-1 h-8 w-full rounded-md border border-rule bg-card px-2 font-mono text-xs font-normal"
          placeholder={DEFAULT_BASE}
          value={base.value}
          onInput={(event) => {
            const text = event.currentTarget.value;
            if (!takesLink(text)) base.value = text;
          }}
          onBlur={() => void storeBase()}
        />
      </label>
      <p class="mt-1 text-[10px] text-text-mute">
        Tip: paste a Quick Connect link (<HelpCode>…/connect#k=…</HelpCode>) here to fill the URL and key in one go.
      </p>
      <label class="mt-2 block text-[11px] font-semibold text-text-default">
        Access key
        {hasKey && (
          <span
            class={joinClassNames(
              "ml-2 rounded-full px-2 py-0.5 font-mono text-[10px] font-normal",
              keysThisSession ? "bg-amber-500/15 text-amber-700" : "bg-product/15 text-product",
            )}
            title={keysThisSession ?? undefined}
          >
            {keysThisSession ? "saved for this session" : "saved"}
          </span>
        )}
      </label>
      <div class="mt-1 flex gap-2">
        <input
          type={(keyShown.value ? "text" : "password") as "password"}
          autocomplete="off"
          aria-label="Access key"
          class="h-8 min-w-0 flex-1 rounded-md border border-rule bg-card px-2 font-mono text-xs"
          placeholder={hasKey ? status.value?.maskedKey : DEFAULT_KEY}
          value={key.value}
          onInput={(event) => {
            const text = event.currentTarget.value;
            if (!takesLink(text)) key.value = text;
          }}
        />
        <button type="button" class="text-[11px] text-text-mute hover:text-text-strong" onClick={() => (keyShown.value = !keyShown.value)}>
          {keyShown.value ? "Hide" : "Show"}
        </button>
        <button
          type="button"
          class="h-8 rounded-md bg-product px-3 font-display text-xs text-white disabled:opacity-40"
          disabled={saveDisabled}
          onClick={() => void storeKey()}
        >
          Save
        </button>
        {keyFlash.value && <span class="self-center text-[11px] text-product">Saved ✓</span>}
      </div>
      <div class="mt-2 flex flex-wrap items-center gap-2">
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" disabled={checking.value} onClick={() => void autoDetect()}>
          Auto Detect
        </button>
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" disabled={checking.value} onClick={() => void health()}>
          Health
        </button>
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" title={ROUTE_ROLES_HINT} onClick={() => void routeRoles()}>
          Route roles to modes
        </button>
        <button type="button" class="h-8 rounded-md border border-rule px-2 text-xs" title={SCAN_HINT} onClick={() => (scanning.value = !scanning.value)}>
          Scan / open link
        </button>
        <span class="font-mono text-[10px] text-text-mute" data-testid="runtime-health-url">
          {healthUrl()}
        </span>
      </div>
      {status.value && !status.value.local && (
        <p class="mt-1 text-[11px] text-amber-600">
          This runtime is on another machine: prompts and the key travel to it{status.value.baseUrl.startsWith("http:") ? " unencrypted" : ""}.
        </p>
      )}
      {message.value && (
        <p data-testid="runtime-message" class="mt-1 text-[11px] text-text-mute">
          {message.value}
        </p>
      )}
      {note.value && (
        <p data-testid="runtime-note" class="mt-1 text-[11px] text-text-default">
          {note.value}
        </p>
      )}
      {offer.value && (
        <div class="mt-1 flex gap-2">
          <button
            type="button"
            class="h-7 rounded-md bg-product px-2 text-[11px] text-white"
            onClick={() => {
              const chosen = offer.value!;
              offer.value = null;
              setAllRoles(chosen.id)
                .then(() => (note.value = everyRoleRouted(chosen.name)))
                .catch(fail);
            }}
          >
            {routeEveryRole(offer.value.name)}
          </button>
          <button type="button" class="h-7 rounded-md border border-rule px-2 text-[11px]" onClick={() => ((offer.value = null), (note.value = null))}>
            {KEEP_ROUTING}
          </button>
        </div>
      )}
      {scanning.value && (
        <div class="mt-2">
          <ConnectLinkScanner onLink={(link, source) => useLink(link, source)} onClose={() => (scanning.value = false)} />
        </div>
      )}
      {modesRead.value && rows.value.length === 0 && badge !== "checking" && (
        <p class="mt-2 text-[11px] text-text-mute" data-testid="runtime-modes-none">
          {NO_MODES_DETECTED}
        </p>
      )}
      {rows.value.length > 0 && modesReportedText(discoveredAt.value, badge) && (
        <p class="mt-2 text-[11px] text-text-mute" data-testid="runtime-modes-when">
          {modesReportedText(discoveredAt.value, badge)}
        </p>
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
