import { useEffect, useState } from "preact/hooks";

/**
 * The answer of `ask`, asked `delayMs` after the last change of `deps`; none while waiting, and an
 * answer that arrives after a later change is dropped. A failure is logged as `what`.
 */
export function useDebouncedAnswer<T>(ask: () => Promise<T | null>, deps: unknown[], what: string, delayMs = 300): T | null {
  const [answer, setAnswer] = useState<T | null>(null);
  useEffect(() => {
    setAnswer(null);
    let current = true;
    const timer = setTimeout(() => {
      ask()
        .then((value) => current && setAnswer(value))
        .catch((error) => console.error("[Composer] " + what + " failed", error));
    }, delayMs);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, deps);
  return answer;
}
