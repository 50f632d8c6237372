import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { bannerText, progressText } from "./updateText";
import { openExternal } from "../foundation/openExternal";
import { acknowledgeUpdate, deferUpdate, denyUpdate, installerAddress, isBusy, onUpdatesChanged, readUpdates, type UpdatesView } from "./updatesClient";
import { TickSpinner } from "../foundation/TickSpinner";

/**
 * The offer of a found update at the top of the window, until closed for this page load. This build
 * cannot replace itself, so the offer is the installer, opened in the default browser.
 */
export function UpdateBanner({ onDetails }: { onDetails: () => void }) {
  const view = useSignal<UpdatesView | null>(null);
  const closed = useSignal(false);
  useEffect(() => {
    readUpdates()
      .then((read) => (view.value = read))
      .catch((error) => console.error("[updateChecker] reading the update state failed", error));
    return onUpdatesChanged((next) => (view.value = next));
  }, []);

  const current = view.value;
  if (!current || closed.value) return null;
  const busy = isBusy(current.state.status);
  if (!busy && !current.offer) return null;
  const act = (action: () => Promise<UpdatesView>) => {
    closed.value = true;
    action()
      .then((next) => (view.value = next))
      .catch((error) => console.error("[updateChecker] the update action failed", error));
  };
  const download = () => {
    act(acknowledgeUpdate);
    void openExternal(installerAddress(current));
  };

  return (
    <div
      class="fixed left-1/2 top-3 z-40 w-[calc(100vw-2rem)] max-w-[560px] -translate-x-1/2 rounded-lg border border-rule bg-card px-4 py-3 shadow-xl"
      role="status"
      data-testid="update-banner"
    >
      {busy ? (
        <div class="flex flex-col gap-1">
          <p class="font-display text-sm font-semibold text-text-strong">
            <TickSpinner class="mr-2 inline-block h-3 w-3 rounded-full border-2 border-product border-t-transparent" />
            Updating…
          </p>
          <p class="text-xs text-text-default">{progressText(current.state)}</p>
          {current.state.status === "downloading" && (
            <div class="h-1 overflow-hidden rounded-full bg-surface-3">
              <div class="h-full bg-product" style={{ width: `${Math.round((current.state.progress ?? 0) * 100)}%` }} />
            </div>
          )}
        </div>
      ) : (
        <div class="flex items-start gap-3">
          <div class="min-w-0 flex-1">
            <p class="font-display text-sm font-semibold text-text-strong">Update available</p>
            <p class="text-xs text-text-default">
              {bannerText(current.state)}{" "}
              <button type="button" class="text-product underline" onClick={onDetails}>
                Details
              </button>
            </p>
            <div class="mt-2 flex gap-2">
              <button type="button" class="h-7 rounded-md bg-product px-3 font-display text-xs text-white" onClick={download}>
                Download Installer
              </button>
              <button type="button" class="h-7 rounded-md border border-rule px-3 font-display text-xs text-text-default" onClick={() => act(deferUpdate)}>
                Later
              </button>
            </div>
          </div>
          <button
            type="button"
            class="text-text-soft hover:text-text-strong"
            aria-label="Don't show again for this build"
            title="Don't show again for this build"
            onClick={() => act(denyUpdate)}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
