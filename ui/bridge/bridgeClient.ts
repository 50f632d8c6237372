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

function isBridgeState(value: unknown): value is BridgeViewState {
  return typeof value === "object" && value !== null && typeof (value as BridgeViewState).status === "string";
}

function checkedState(value: unknown): BridgeViewState {
  if (!isBridgeState(value)) throw new Error("the core answered no bridge state");
  return value;
}

export function getBridgeState(): Promise<BridgeViewState> {
  return isDesktopShell() ? core<unknown>("bridge.getState").then(checkedState) : Promise.resolve(UNSUPPORTED_STATE);
}

/** Stores the flag, then starts or stops the bridge; resolves with the state afterwards. */
export function setBridgeEnabled(enabled: boolean): Promise<BridgeViewState> {
  return core<unknown>("bridge.setEnabled", { enabled }).then(checkedState);
}

/** Follows the state event; an event without a state is logged and skipped. */
export function onBridgeState(listener: (state: BridgeViewState) => void): () => void {
  return onEvent<unknown>(BRIDGE_STATE_EVENT, (value) => {
    if (isBridgeState(value)) listener(value);
    else console.error("[agentBridge] bridge.state without a state", value);
  });
}
