import { useEffect, useState } from "preact/hooks";
import { getBridgeState, onBridgeState, UNSUPPORTED_STATE } from "./bridgeClient";
import type { BridgeViewState } from "./types";

const INITIAL: BridgeViewState = { ...UNSUPPORTED_STATE, status: "off", error: null };

/** The bridge's state as the core last told it: read once, then followed through its event. */
export function useBridgeState(): BridgeViewState {
  const [state, setState] = useState<BridgeViewState>(INITIAL);
  useEffect(() => {
    let heardEvent = false;
    const off = onBridgeState((next) => {
      heardEvent = true;
      setState(next);
    });
    getBridgeState()
      .then((read) => {
        if (!heardEvent) setState(read); // an event is newer than the read
      })
      .catch((error) => console.error("[agentBridge] bridge.getState failed", error));
    return off;
  }, []);
  return state;
}
