/** A small labelled button of the viewers' toolbars; its title is its accessible name. */
export function ViewerButton({ label, title, onClick, disabled, pressed }: { label: string; title?: string; onClick: () => void; disabled?: boolean; pressed?: boolean }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      class="rounded px-2 py-1 font-mono text-[11px] text-text-mute hover:bg-surface-3 hover:text-text-strong disabled:opacity-30 aria-pressed:bg-surface-3 aria-pressed:text-text-strong"
      onClick={onClick}
    >
      {label}
    </button>
  );
}
