import { useEffect, useRef, useState } from "preact/hooks";

/** How long the check mark stays after a copy. */
export const COPIED_MS = 1500;
/** How long a refused copy shows. */
export const COPY_FAILED_MS = 2500;

function CopyIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">
      <rect x="5" y="5" width="9" height="9" rx="1.5" />
      <path d="M11 5V3.5A1.5 1.5 0 0 0 9.5 2h-6A1.5 1.5 0 0 0 2 3.5v6A1.5 1.5 0 0 0 3.5 11H5" />
    </svg>
  );
}

/** Writes `text` to the clipboard; shows a check mark, or a cross when the clipboard refuses. */
export function CopyButton({ text, label }: { text: string; label: string }) {
  const [shown, setShown] = useState<"copied" | "failed" | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const show = (what: "copied" | "failed", ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    setShown(what);
    timer.current = setTimeout(() => setShown(null), ms);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      show("copied", COPIED_MS);
    } catch (error) {
      console.error("[agentBridge] copy failed", error);
      show("failed", COPY_FAILED_MS);
    }
  };

  const title = shown === "failed" ? "Copy failed — select it manually" : `Copy ${label}`;
  return (
    <button
      type="button"
      class="flex h-7 w-7 shrink-0 items-center justify-center rounded-md border border-rule text-xs text-text-mute hover:bg-hover-bg hover:text-text-strong"
      title={title}
      aria-label={title}
      onClick={() => void copy()}
    >
      {shown === "copied" ? "✓" : shown === "failed" ? "✕" : <CopyIcon />}
    </button>
  );
}
