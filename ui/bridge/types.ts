// Mirror of the core's "bridge.getState" answer and "bridge.state" event: the
// bridge client's state and the stored enable flag. No token: it stays in the
// discovery file.

export type BridgeStatus = "off" | "starting" | "on" | "unsupported" | "error";

export interface BridgeViewState {
  status: BridgeStatus;
  /** Calls answered since the app started. */
  calls: number;
  lastMethod: string | null;
  lastCallAt: number | null;
  url: string | null;
  port: number | null;
  discoveryPath: string | null;
  /** The reason of "error" or "unsupported". */
  error: string | null;
  /** The stored flag: the bridge starts with the app. */
  enabled: boolean;
}
