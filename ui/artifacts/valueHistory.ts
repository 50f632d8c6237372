// `ValueHistory`: a value with undo and redo, at most 50 past values.

export const HISTORY_LIMIT = 50;

export interface ValueHistory<T> {
  current: T;
  /** Oldest first. */
  past: T[];
  /** Next first. */
  future: T[];
}

export function createHistory<T>(value: T): ValueHistory<T> {
  return { current: value, past: [], future: [] };
}

export function push<T>(history: ValueHistory<T>, value: T): ValueHistory<T> {
  if (value === history.current) return history;
  return { current: value, past: [...history.past, history.current].slice(-HISTORY_LIMIT), future: [] };
}

export function undo<T>(history: ValueHistory<T>): ValueHistory<T> {
  if (history.past.length === 0) return history;
  return { current: history.past[history.past.length - 1]!, past: history.past.slice(0, -1), future: [history.current, ...history.future] };
}

export function redo<T>(history: ValueHistory<T>): ValueHistory<T> {
  if (history.future.length === 0) return history;
  return { current: history.future[0]!, past: [...history.past, history.current], future: history.future.slice(1) };
}

/** The value becomes current and both stacks empty. */
export function reset<T>(value: T): ValueHistory<T> {
  return createHistory(value);
}

/** The value becomes current without an undo step (keystroke edits). */
export function set<T>(history: ValueHistory<T>, value: T): ValueHistory<T> {
  return { ...history, current: value };
}

export const canUndo = (history: ValueHistory<unknown>) => history.past.length > 0;
export const canRedo = (history: ValueHistory<unknown>) => history.future.length > 0;
