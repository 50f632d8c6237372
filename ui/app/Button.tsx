import type { ButtonHTMLAttributes, ComponentChildren } from "preact";
import { joinClassNames } from "../foundation/joinClassNames";

type Tone = "plain" | "primary" | "danger" | "ghost";

const TONES: Record<Tone, string> = {
  plain: "border border-rule bg-card text-text-default hover:bg-hover-bg",
  primary: "border border-product bg-product text-white hover:opacity-90",
  danger: "border border-rule bg-card text-red-600 hover:bg-hover-bg dark:text-red-400",
  ghost: "border border-transparent text-text-mute hover:bg-hover-bg hover:text-text-strong",
};

/** The screen's small button. */
export function Button({
  tone = "plain",
  class: className,
  children,
  ...rest
}: { tone?: Tone; class?: string; children: ComponentChildren } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "class">) {
  return (
    <button
      type="button"
      class={joinClassNames(
        "inline-flex h-7 shrink-0 items-center gap-1 rounded-md px-2.5 font-display text-xs font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-40",
        TONES[tone],
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}
