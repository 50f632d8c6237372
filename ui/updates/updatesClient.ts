// Typed calls of the core's update checker. The core decides, stores what the
// user saw, postponed or declined, and raises "updates.changed" with the same
// view after every change.

import { core, onEvent } from "../foundation/native";

export type UpdateStatus = "idle" | "checking" | "update_available" | "up_to_date" | "error" | "downloading" | "installing" | "ready_to_relaunch";

export interface LatestBuild {
  lastModified?: string;
  etag?: string;
  contentLength?: number;
  installerUrl: string;
  manifestVersion?: string;
}

export interface UpdateCheckState {
  status: UpdateStatus;
  lastCheckedAt: number | null;
  installedAt: string;
  currentVersion: string;
  latest: LatestBuild | null;
  error?: string;
  /** The error is that the host could not be reached at all. */
  unreachable?: true;
  noMetadata?: true;
  /** The build has no update feed: nothing is ever asked of a host. */
  noFeed?: true;
  progress?: number;
  manifestRejected?: string;
}

export interface UpdatesView {
  state: UpdateCheckState;
  /** Whether the banner may offer the update (not postponed, not declined). */
  offer: boolean;
  host: string;
  installerUrl: string;
}

export const UPDATES_CHANGED = "updates.changed";

/** Where the newer build is fetched from: the found build's installer, else the host's. */
export const installerAddress = (view: UpdatesView) => view.state.latest?.installerUrl ?? view.installerUrl;

const call = (action: string) => () => core<UpdatesView>(`updates.${action}`);
export const readUpdates = call("state");
export const checkForUpdates = call("check");
export const bootCheck = call("bootCheck");
export const acknowledgeUpdate = call("acknowledge");
export const deferUpdate = call("defer");
export const denyUpdate = call("deny");

export const onUpdatesChanged = (listener: (view: UpdatesView) => void) => onEvent<UpdatesView>(UPDATES_CHANGED, listener);

export const isBusy = (status: UpdateStatus) => status === "downloading" || status === "installing";
