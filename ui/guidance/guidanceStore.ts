// Which contextual tips the user has seen or dismissed, and whether tips show
// at all. The state is stored whole under one key after every write; a damaged
// or unreadable stored state reads as the defaults. It is read once when the
// page starts (`loadGuidance`), then kept here.

import { kvGet, kvSet } from "../app/runsClient";

export const GUIDANCE_KEY = "kestrivel_guidance_state_v1";

export interface GuidanceState {
  enabled: boolean;
  seen: Record<string, number>;
  dismissed: Record<string, number>;
}

type Listener = () => void;

const defaults = (): GuidanceState => ({ enabled: true, seen: {}, dismissed: {} });

const isRecord = (value: unknown): value is Record<string, number> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The state a stored text reads as. */
export function parseGuidanceState(text: string | null): GuidanceState {
  if (text === null) return defaults();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return defaults();
  }
  if (!isRecord(raw)) return defaults();
  const stored = raw as Record<string, unknown>;
  return {
    enabled: typeof stored.enabled === "boolean" ? stored.enabled : true,
    seen: isRecord(stored.seen) ? { ...stored.seen } : {},
    dismissed: isRecord(stored.dismissed) ? { ...stored.dismissed } : {},
  };
}

export class GuidanceStore {
  private state: GuidanceState = defaults();
  // The state each write replaced, to fall back on when that write fails.
  private readonly before = new WeakMap<GuidanceState, GuidanceState>();
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly write: (text: string) => Promise<unknown> = (text) => kvSet(GUIDANCE_KEY, text),
    private readonly now: () => number = Date.now,
  ) {}

  /** Takes the stored state as read at start. */
  load(text: string | null): void {
    this.state = parseGuidanceState(text);
    this.notify();
  }

  isEnabled(): boolean {
    return this.state.enabled;
  }

  setEnabled(enabled: boolean): void {
    this.replace({ ...this.state, enabled });
  }

  shouldShow(tipId: string): boolean {
    return this.state.enabled && !(tipId in this.state.seen) && !(tipId in this.state.dismissed);
  }

  markSeen(tipId: string): void {
    if (tipId in this.state.seen) return;
    this.replace({ ...this.state, seen: { ...this.state.seen, [tipId]: this.now() } });
  }

  dismiss(tipId: string): void {
    const at = this.now();
    const seen = tipId in this.state.seen ? this.state.seen : { ...this.state.seen, [tipId]: at };
    this.replace({ ...this.state, seen, dismissed: { ...this.state.dismissed, [tipId]: at } });
  }

  resetAll(): void {
    this.replace({ enabled: this.state.enabled, seen: {}, dismissed: {} });
  }

  snapshot(): GuidanceState {
    return { enabled: this.state.enabled, seen: { ...this.state.seen }, dismissed: { ...this.state.dismissed } };
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private replace(next: GuidanceState): void {
    this.before.set(next, this.state);
    this.state = next;
    this.save();
  }

  /** Stores the whole state; when storage refuses, the stored state (the one before) stays in force. */
  private save(): void {
    const written = this.state;
    this.write(JSON.stringify(written)).catch((error) => {
      console.warn("[guidance] the tips' state could not be stored", error);
      if (this.state !== written) return;
      this.state = this.before.get(written) ?? this.state;
      this.notify();
    });
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error("[guidance] a listener failed", error);
      }
    }
  }
}

export const guidanceStore = new GuidanceStore();

/** Reads the stored state into the page's store; an unreadable state gives the defaults. */
export async function loadGuidance(store = guidanceStore): Promise<void> {
  try {
    store.load(await kvGet(GUIDANCE_KEY));
  } catch (error) {
    console.warn("[guidance] the tips' state could not be read", error);
    store.load(null);
  }
}
