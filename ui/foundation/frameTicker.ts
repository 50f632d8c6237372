// One clock, ten times a second, for what changes many times a second while a
// run is in flight: the run events, the live graph and the composer's orbit.
// Everything waiting runs in the same task, so it all lands in one painted
// frame; in software every frame repaints the window, so frames are counted.

export const TICK_MS = 100;

const waiting = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

function tick(): void {
  timer = null;
  const due = [...waiting];
  waiting.clear();
  for (const callback of due) {
    try {
      callback();
    } catch (error) {
      console.error("[ticker] a callback failed", error);
    }
  }
}

/** Runs `callback` once at the next tick; returns the function that takes it back. */
export function onNextTick(callback: () => void): () => void {
  const entry = () => callback();
  waiting.add(entry);
  timer ??= setTimeout(tick, TICK_MS - (Date.now() % TICK_MS));
  return () => void waiting.delete(entry);
}
