import { useCallback, useState } from "preact/hooks";
import { RemotePairingPanel } from "./RemotePairingPanel";
import { REMOTE_BUTTON_TITLE } from "./remoteText";
import { useRemoteState } from "./useRemoteState";

function PhoneIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">
      <rect x="4" y="1.5" width="8" height="13" rx="1.5" />
      <path d="M7 12.5h2" />
    </svg>
  );
}

/** The toolbar button of the phone remote: a green dot while a phone is paired; opens the pairing panel. */
export function RemoteButton() {
  const state = useRemoteState();
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button
        type="button"
        class="relative inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md border border-transparent text-text-mute transition-colors hover:bg-hover-bg hover:text-text-strong"
        title={REMOTE_BUTTON_TITLE}
        aria-label={REMOTE_BUTTON_TITLE}
        data-testid="remote-button"
        onClick={() => setOpen(true)}
      >
        <PhoneIcon />
        {state.status === "connected" && (
          <span class="absolute right-1 top-1 h-1.5 w-1.5 rounded-full bg-emerald-500" data-testid="remote-dot" aria-hidden="true" />
        )}
      </button>
      {open && <RemotePairingPanel state={state} onClose={close} />}
    </>
  );
}
