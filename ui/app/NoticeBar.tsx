import type { Screen } from "./screen";
import { dismissNotice, openSettings } from "./screen";

/** The notice line and the error banner above the composer. */
export function NoticeBar({ screen }: { screen: Screen }) {
  const notice = screen.notice.value;
  const banner = screen.banner.value;
  return (
    <>
      {banner && (
        <div role="alert" class="mx-auto mb-2 flex w-full max-w-4xl items-center gap-3 rounded-md border border-red-300 bg-red-50 px-3 py-2 text-xs text-red-800 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">
          <span class="font-semibold">{banner.apiKeyRequired ? "API key required" : "Something went wrong"}</span>
          <span class="min-w-0 flex-1">{banner.text}</span>
          {banner.apiKeyRequired && (
            <button type="button" class="underline" onClick={() => openSettings(screen, "keys")}>
              Add API key
            </button>
          )}
          <button type="button" aria-label="Dismiss" onClick={() => (screen.banner.value = null)}>
            ×
          </button>
        </div>
      )}
      {notice && (
        <div role="status" class="mx-auto mb-2 flex w-full max-w-4xl items-center gap-3 rounded-md border border-rule bg-surface-3 px-3 py-2 text-xs text-text-default">
          <span class="min-w-0 flex-1" data-testid="notice">{notice}</span>
          <button type="button" aria-label="Dismiss" class="text-text-soft hover:text-text-strong" onClick={() => dismissNotice(screen)}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
