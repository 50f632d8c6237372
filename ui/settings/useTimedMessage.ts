import { useSignal, type Signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";

/**
 * A message line with at most one pending timer: a new message replaces the
 * old one and its timer, so a timer never clears a later message early.
 */
export function useTimedMessage<T>(): [Signal<T | null>, (value: T | null, ms?: number) => void] {
  const message = useSignal<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current !== null && clearTimeout(timer.current)), []);
  const show = (value: T | null, ms?: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    message.value = value;
    if (ms !== undefined)
      timer.current = setTimeout(() => {
        timer.current = null;
        message.value = null;
      }, ms);
  };
  return [message, show];
}
