import { useCallback, useState } from "preact/hooks";
import { AgentBridgePanel } from "./AgentBridgePanel";
import { BridgeIcon } from "./BridgeIcon";
import { buttonTooltip } from "./bridgeText";
import { useBridgeState } from "./useBridgeState";

/** The toolbar button of the agent bridge: a green dot while it listens; opens its dialog. */
export function AgentBridgeButton() {
  const state = useBridgeState();
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const tooltip = buttonTooltip(state.status);
  return (
    <>
      <button
        type="button"
        class="relative inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md border border-transparent text-text-mute transition-colors hover:bg-hover-bg hover:text-text-strong"
        title={tooltip}
        aria-label={tooltip}
        data-testid="bridge-button"
        onClick={() => setOpen(true)}
      >
        <BridgeIcon />
        {state.status === "on" && (
          <span class="absolute right-1 top-1 h-1.5 w-1.5 rounded-full bg-emerald-500" data-testid="bridge-dot" aria-hidden="true" />
        )}
      </button>
      {open && <AgentBridgePanel state={state} onClose={close} />}
    </>
  );
}
