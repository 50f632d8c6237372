// One clock, twice a second, for what changes many times a second while a
// run is in flight: the run events and the replies they ask for, the live
// graph, the spinners and the composer's orbit. Everything waiting runs in the
// same task, so it all lands in one painted frame; in software every frame
// repaints the window, so frames are counted.

export const TICK_MS = 500;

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
  return () => {
    waiting.delete(entry);
    if (waiting.size > 0 || timer === null) return;
    clearTimeout(timer);
    timer = null;
  };
}

/** Resolves with the reply at the tick after it came: applied then, it lands in the frame of the run's other changes. */
export async function atNextTick<T>(reply: Promise<T>): Promise<T> {
  const value = await reply;
  await new Promise<void>((resolve) => void onNextTick(resolve));
  return value;
}
