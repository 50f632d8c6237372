// An async task that runs once at a time per key: calls made while it runs
// fold into one more run after it, so a burst of triggers costs two runs.

export function foldedTask<K extends object>(task: (key: K) => Promise<void>): (key: K) => Promise<void> {
  const running = new WeakMap<K, { again: boolean }>();
  return async (key) => {
    const slot = running.get(key);
    if (slot) {
      slot.again = true;
      return;
    }
    const mine = { again: false };
    running.set(key, mine);
    try {
      do {
        mine.again = false;
        await task(key);
      } while (mine.again);
    } finally {
      running.delete(key);
    }
  };
}
