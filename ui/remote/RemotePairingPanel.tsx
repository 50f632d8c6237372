import { useEffect, useRef, useState } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { AddressPicker } from "./AddressPicker";
import { drawQr } from "./qrImage";
import { startRemote, stopRemote } from "./remoteClient";
import { StunField, useStunHost } from "./StunField";
import {
  ACTIVE_NOTE,
  actionLabel,
  badgeText,
  DISARM_MS,
  footerText,
  inactiveNote,
  isRemoteActive,
  lanText,
  QR_FAILED_TEXT,
  START_FAILED_TEXT,
} from "./remoteText";
import type { RemoteStatus, ZorneRemoteState } from "./types";
import { TickSpinner } from "../foundation/TickSpinner";

const COPIED_MS = 1500;
const COPY_FAILED_MS = 2500;

const BADGE_TONES: Record<RemoteStatus, string> = {
  idle: "bg-surface-3 text-text-mute",
  starting: "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  "awaiting-pair": "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  connecting: "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  connected: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
  error: "bg-red-500/15 text-red-700 dark:text-red-300",
};

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return START_FAILED_TEXT;
}

/** The status badge: an icon and the status's label, with the error in the error state. */
export function RemoteStatusBadge({ state }: { state: ZorneRemoteState }) {
  const busy = state.status === "starting" || state.status === "connecting";
  return (
    <span
      class={joinClassNames("inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 font-mono text-[11px]", BADGE_TONES[state.status])}
      data-testid="remote-badge"
    >
      {busy ? (
        <TickSpinner class="h-3 w-3 rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />
      ) : (
        <span class="h-2 w-2 rounded-full bg-current" aria-hidden="true" />
      )}
      {badgeText(state)}
    </span>
  );
}

/** The QR code of the controller address, redrawn when the address changes. */
function PairingCode({ url }: { url: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!canvas.current) return;
    try {
      drawQr(canvas.current, url);
      setFailed(false);
    } catch (error) {
      console.error("QR render", error);
      setFailed(true);
    }
  }, [url]);
  return (
    <div class="flex h-[180px] w-[180px] shrink-0 items-center justify-center rounded-lg border border-rule bg-[#fbf8f0]">
      <canvas
        ref={canvas}
        width={240}
        height={240}
        class={failed ? "hidden" : "h-[180px] w-[180px]"}
        aria-label="Pairing QR code"
        data-testid="remote-qr"
      />
      {failed && (
        <p class="px-3 text-center text-[11px] text-text-mute" data-testid="remote-qr-failed">
          {QR_FAILED_TEXT}
        </p>
      )}
    </div>
  );
}

function CopyUrlButton({ url }: { url: string }) {
  const [label, setLabel] = useState("Copy URL");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = (text: string, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    setLabel(text);
    timer.current = setTimeout(() => setLabel("Copy URL"), ms);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(url);
      show("Copied ✓", COPIED_MS);
    } catch (error) {
      console.error("[ZorneRemote] copy failed", error);
      show("Copy failed — select it manually", COPY_FAILED_MS);
    }
  };
  return (
    <button
      type="button"
      class="self-start rounded-md border border-rule px-2.5 py-1 text-[11px] text-text-default hover:bg-hover-bg"
      data-testid="remote-copy"
      onClick={() => void copy()}
    >
      {label}
    </button>
  );
}

/** The pairing dialog: the remote's state, the QR code of the controller address, and the on/off button. */
export function RemotePairingPanel({ state, onClose }: { state: ZorneRemoteState; onClose: () => void }) {
  useEscapeKey(onClose);
  const [armed, setArmed] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const disarm = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (disarm.current && clearTimeout(disarm.current)), []);

  const active = isRemoteActive(state.status);
  const server = state.server;
  const stun = useStunHost(setFailure);

  const press = async () => {
    if (active && state.status === "connected" && !armed) {
      setArmed(true);
      disarm.current = setTimeout(() => setArmed(false), DISARM_MS);
      return;
    }
    if (disarm.current) clearTimeout(disarm.current);
    setArmed(false);
    setFailure(null);
    try {
      await (active ? stopRemote() : startRemote());
    } catch (error) {
      setFailure(messageOf(error));
    }
  };

  return (
    <div
      class="fixed inset-0 z-40 flex items-center justify-center bg-black/40"
      data-testid="remote-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="flex w-[34rem] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Mobile remote">
        <header class="flex items-start border-b border-rule-soft px-5 py-3">
          <div>
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">Mobile remote</p>
            <h2 class="font-display text-base font-semibold text-text-strong">Pair your phone</h2>
          </div>
          <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Close" title="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="flex flex-col gap-4 px-5 py-4 text-xs text-text-default">
          <div>
            <RemoteStatusBadge state={state} />
          </div>
          {active && server ? (
            <>
              <div class="flex gap-4" data-testid="remote-live">
                <PairingCode url={server.controller_url} />
                <div class="flex min-w-0 flex-col gap-2">
                  <span class="font-display text-sm font-semibold text-text-strong">Scan with phone camera</span>
                  <span class="select-all break-all font-mono text-[11px] text-text-default" data-testid="remote-url">
                    {server.controller_url}
                  </span>
                  <span class="font-mono text-[11px] text-text-mute" data-testid="remote-lan">
                    {lanText(server)}
                  </span>
                  <CopyUrlButton url={server.controller_url} />
                </div>
              </div>
              <AddressPicker server={server} onFailure={setFailure} />
              <p class="leading-relaxed text-text-mute">{ACTIVE_NOTE}</p>
            </>
          ) : active ? null : (
            <>
              <p class="leading-relaxed" data-testid="remote-inactive">
                {inactiveNote(stun.stunHost)}
              </p>
              <StunField stunHost={stun.stunHost} onSave={stun.save} />
            </>
          )}
        </div>
        <footer class="flex items-center gap-3 border-t border-rule-soft px-5 py-3 text-xs">
          <span class={joinClassNames("min-w-0 flex-1", failure ? "text-red-600 dark:text-red-400" : "text-text-mute")} data-testid="remote-footer">
            {footerText(active, failure)}
          </span>
          <button
            type="button"
            class="rounded-md bg-product px-3 py-1.5 text-xs font-semibold text-white disabled:opacity-50"
            disabled={state.status === "starting"}
            data-testid="remote-action"
            onClick={() => void press()}
          >
            {actionLabel(active, armed)}
          </button>
        </footer>
      </div>
    </div>
  );
}
