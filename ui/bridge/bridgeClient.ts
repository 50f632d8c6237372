// Typed calls of the core's bridge methods and its state event. Outside the
// desktop shell the bridge reads as "unsupported".

import { isDesktopShell } from "../foundation/desktopShell";
import { core, onEvent } from "../foundation/native";
import type { BridgeViewState } from "./types";

export const BRIDGE_STATE_EVENT = "bridge.state";

/** The state a plain browser sees. */
export const UNSUPPORTED_STATE: BridgeViewState = {
  status: "unsupported",
  calls: 0,
  lastMethod: null,
  lastCallAt: null,
  url: null,
  port: null,
  discoveryPath: null,
  error: "The agent bridge needs the desktop app.",
  enabled: true,
};

export function getBridgeState(): Promise<BridgeViewState> {
  return isDesktopShell() ? core<BridgeViewState>("bridge.getState") : Promise.resolve(UNSUPPORTED_STATE);
}

/** Stores the flag, then starts or stops the bridge; resolves with the state afterwards. */
export function setBridgeEnabled(enabled: boolean): Promise<BridgeViewState> {
  return core<BridgeViewState>("bridge.setEnabled", { enabled });
}

export function onBridgeState(listener: (state: BridgeViewState) => void): () => void {
  return onEvent<BridgeViewState>(BRIDGE_STATE_EVENT, listener);
}
