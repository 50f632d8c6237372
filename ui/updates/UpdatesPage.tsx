import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { openExternal } from "../foundation/openExternal";
import { progressText, relativeDay, statusText, versionLabel } from "./updateText";
import { acknowledgeUpdate, checkForUpdates, installerAddress, isBusy, onUpdatesChanged, readUpdates, type UpdatesView } from "./updatesClient";

const CHECK_LABELS: Partial<Record<string, string>> = { idle: "Check for Updates", up_to_date: "Check again", error: "Retry" };

/** The settings dialog's "Updates" tab: the checker's state, and checking, installing or dismissing by hand. */
export function UpdatesPage() {
  const view = useSignal<UpdatesView | null>(null);
  const problem = useSignal<string | null>(null);
  useEffect(() => {
    readUpdates()
      .then((read) => (view.value = read))
      .catch((error) => (problem.value = error instanceof Error ? error.message : String(error)));
    return onUpdatesChanged((next) => (view.value = next));
  }, []);
  const act = (action: () => Promise<UpdatesView>) =>
    action()
      .then((next) => (view.value = next))
      .catch((error) => (problem.value = error instanceof Error ? error.message : String(error)));

  const current = view.value;
  if (!current) return <p class="text-xs text-text-mute">{problem.value ?? "Reading the update state…"}</p>;
  const { state, host } = current;
  const status = statusText(state, host);
  // Without a feed there is nothing to check against.
  const checkLabel = state.noFeed ? undefined : CHECK_LABELS[state.status];
  return (
    <div class="flex flex-col gap-3" data-testid="updates-page">
      <div>
        <h3 class="font-display text-sm font-semibold text-text-strong">App updates</h3>
        <p class="text-[11px] text-text-mute" data-testid="updates-version">{`You're on ${versionLabel(state.currentVersion)}. Installed ${relativeDay(state.installedAt)}.`}</p>
      </div>
      <div class="rounded-lg border border-rule bg-surface-2 p-3">
        {status && (
          <p class="text-xs text-text-default" data-testid="updates-status">
            {status}
          </p>
        )}
        {state.status === "up_to_date" && state.lastCheckedAt !== null && (
          <p class="text-[11px] text-text-mute">{`Checked ${new Date(state.lastCheckedAt).toLocaleTimeString()}.`}</p>
        )}
        {isBusy(state.status) && state.status === "downloading" && (
          <div class="mt-2 h-1 overflow-hidden rounded-full bg-surface-3" aria-label={progressText(state)}>
            <div class="h-full bg-product" style={{ width: `${Math.round((state.progress ?? 0) * 100)}%` }} />
          </div>
        )}
        {state.noMetadata && <p class="mt-1 text-[11px] text-text-mute">Note: the host provides no file metadata, so change detection is limited.</p>}
        {state.manifestRejected && (
          <p class="mt-1 text-[11px] text-amber-700 dark:text-amber-400" data-testid="manifest-rejected">
            {`Note: the update manifest's signature did not verify (${state.manifestRejected}), so its version was ignored.`}
          </p>
        )}
        {!isBusy(state.status) && (
          <div class="mt-3 flex flex-wrap gap-2">
            {checkLabel && (
              <button type="button" class="h-7 rounded-md border border-rule px-3 text-xs" onClick={() => void act(checkForUpdates)}>
                {checkLabel}
              </button>
            )}
            {state.status === "checking" && (
              <button type="button" disabled class="h-7 rounded-md border border-rule px-3 text-xs opacity-40">
                Check again
              </button>
            )}
            {state.status === "update_available" && (
              <>
                <button type="button" class="h-7 rounded-md bg-product px-3 text-xs text-white" onClick={() => void openExternal(installerAddress(current))}>
                  Download Installer
                </button>
                <button type="button" class="h-7 rounded-md border border-rule px-3 text-xs" onClick={() => void act(acknowledgeUpdate)}>
                  Dismiss
                </button>
              </>
            )}
          </div>
        )}
      </div>
      {!state.noFeed && (
        <p class="text-[11px] text-text-mute">
          {`Updates are checked against ${host} when the app starts (at most once a day) and whenever you click the button. Nothing installs without your confirmation.`}
        </p>
      )}
    </div>
  );
}
