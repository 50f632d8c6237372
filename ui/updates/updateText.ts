// How the update banner and the "Updates" page word the checker's state.

import type { UpdateCheckState } from "./updatesClient";

const DAY_MS = 86_400_000;

/** "today", "yesterday", "N days ago" (to 59), else the local date; "unknown" when absent. */
export function relativeDay(text: string | undefined, now = Date.now()): string {
  if (!text) return "unknown";
  const at = Date.parse(text);
  if (!Number.isFinite(at)) return text;
  const startOf = (ms: number) => {
    const day = new Date(ms);
    day.setHours(0, 0, 0, 0);
    return day.getTime();
  };
  const days = Math.round((startOf(now) - startOf(at)) / DAY_MS);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 60) return `${days} days ago`;
  return new Date(at).toLocaleDateString();
}

export function progressText(state: UpdateCheckState): string {
  if (state.status === "installing") return "Verifying and installing — the app will close to finish.";
  return `Downloading update… ${Math.round((state.progress ?? 0) * 100)}%`;
}

export function bannerText(state: UpdateCheckState): string {
  const modified = state.latest?.lastModified ? Date.parse(state.latest.lastModified) : NaN;
  const when = Number.isFinite(modified) ? ` on ${new Date(modified).toLocaleDateString()}` : "";
  return `A newer Kestrivel Zornes build was published${when}.`;
}

/** A version as shown: "v" and its numbers, whether or not the text already begins with a "v". */
export function versionLabel(version: string): string {
  return `v${version.replace(/^[vV]/, "")}`;
}

export const NO_FEED_TEXT = "This build has no update feed, so it never checks for updates.";

/** The status line of the "Updates" page, or null when the status has none. */
export function statusText(state: UpdateCheckState, host: string, now = Date.now()): string | null {
  if (state.noFeed) return NO_FEED_TEXT;
  switch (state.status) {
    case "checking":
      return `Checking ${host}…`;
    case "up_to_date":
      return "Up to date — the hosted installer isn't newer than your install.";
    case "update_available": {
      const version = state.latest?.manifestVersion ? ` (${versionLabel(state.latest.manifestVersion)})` : "";
      return `Update available — a newer build was published ${relativeDay(state.latest?.lastModified, now)}${version}.`;
    }
    case "error":
      // Only a host that never answered is a matter of the connection; any other error says its own cause.
      if (state.unreachable) return `Couldn't reach ${host}: ${state.error ?? ""}. Check your connection and try again.`;
      return `The update check failed: ${state.error ?? ""}`;
    case "downloading":
    case "installing":
      return progressText(state);
    default:
      return null;
  }
}
