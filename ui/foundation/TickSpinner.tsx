// A spinner that turns an eighth at each tick of the page ticker, so its
// steps land in the frames the run's changes paint anyway.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { onNextTick } from "./frameTicker";

const STEPS = 8;

interface SpinnerProps {
  class?: string;
  title?: string;
  "aria-hidden"?: "true";
  children?: ComponentChildren;
}

export function TickSpinner({ class: className, children, ...rest }: SpinnerProps) {
  const element = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    let step = 0;
    let stop = () => {};
    const turn = () => {
      step = (step + 1) % STEPS;
      if (element.current) element.current.style.transform = `rotate(${(step * 360) / STEPS}deg)`;
      stop = onNextTick(turn);
    };
    stop = onNextTick(turn);
    return () => stop();
  }, []);
  return (
    <span ref={element} data-spinner="" class={className} {...rest}>
      {children}
    </span>
  );
}
