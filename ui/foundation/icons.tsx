// Small pictures drawn as inline SVG, for the symbols that only an emoji font
// would draw as text: a desktop without one shows empty boxes for those. Each
// is one em square in the text's colour; a `label` names it to assistive
// technology, else it is decoration.

import type { ComponentChildren } from "preact";

export interface IconProps {
  label?: string;
  class?: string;
}

function Icon({ label, class: className, children, name }: IconProps & { children: ComponentChildren; name: string }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width="1em"
      height="1em"
      fill="none"
      stroke="currentColor"
      stroke-width="1.4"
      stroke-linecap="round"
      stroke-linejoin="round"
      class={"inline-block shrink-0 align-[-0.125em]" + (className ? " " + className : "")}
      data-icon={name}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : "true"}
    >
      {label && <title>{label}</title>}
      {children}
    </svg>
  );
}

/** A die showing five. */
export function DiceIcon(props: IconProps) {
  return (
    <Icon {...props} name="dice">
      <rect x="2" y="2" width="12" height="12" rx="2.5" />
      <g fill="currentColor" stroke="none">
        <circle cx="5.5" cy="5.5" r="1" />
        <circle cx="10.5" cy="5.5" r="1" />
        <circle cx="8" cy="8" r="1" />
        <circle cx="5.5" cy="10.5" r="1" />
        <circle cx="10.5" cy="10.5" r="1" />
      </g>
    </Icon>
  );
}

/** A speech bubble. */
export function CommentIcon(props: IconProps) {
  return (
    <Icon {...props} name="comment">
      <path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" />
    </Icon>
  );
}

/** A framed picture: a sun over a hill. */
export function ImageIcon(props: IconProps) {
  return (
    <Icon {...props} name="image">
      <rect x="2" y="3" width="12" height="10" rx="1.5" />
      <circle cx="10.5" cy="6" r="1.2" />
      <path d="M2.5 12l3.5-4 3 3 1.5-1.5 3 2.5" />
    </Icon>
  );
}

/** A hand, thumb up. */
export function ThumbUpIcon(props: IconProps) {
  return (
    <Icon {...props} name="thumb-up">
      <path d="M2.5 7h2.5v6.5h-2.5z" />
      <path d="M5 7l2.5-4.5c1 0 1.7.8 1.5 1.8l-.4 2.2h3.6c.8 0 1.4.7 1.2 1.5l-1 4c-.2.7-.8 1.5-1.6 1.5h-5.8" />
    </Icon>
  );
}

/** A hand, thumb down. */
export function ThumbDownIcon(props: IconProps) {
  return (
    <Icon {...props} name="thumb-down">
      <g transform="rotate(180 8 8)">
        <path d="M2.5 7h2.5v6.5h-2.5z" />
        <path d="M5 7l2.5-4.5c1 0 1.7.8 1.5 1.8l-.4 2.2h3.6c.8 0 1.4.7 1.2 1.5l-1 4c-.2.7-.8 1.5-1.6 1.5h-5.8" />
      </g>
    </Icon>
  );
}

/** An alarm clock. */
export function AlarmIcon(props: IconProps) {
  return (
    <Icon {...props} name="alarm">
      <circle cx="8" cy="8.8" r="5" />
      <path d="M8 6.2v2.8l1.8 1.2M2.2 4.2l2-2M13.8 4.2l-2-2" />
    </Icon>
  );
}
