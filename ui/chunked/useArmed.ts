import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";

/** How long a first click keeps a destructive button armed. */
export const ARM_MS = 3000;

/** A two-click confirmation: `press(key)` arms on the first click and runs `act` on a second within 3 s. */
export function useArmed() {
  const armed = useSignal<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const press = (key: string, act: () => void) => {
    if (timer.current) clearTimeout(timer.current);
    if (armed.value === key) {
      armed.value = null;
      act();
      return;
    }
    armed.value = key;
    timer.current = setTimeout(() => (armed.value = null), ARM_MS);
  };
  return { armed, press };
}
