// How a task card and the arrows leaving it look by status, and the provider badges.

import type { TaskStatus } from "../app/types";

export interface DagStatusStyle {
  outline: string;
  edge: string;
  edgeWidth: number;
  /** Empty for a solid line. */
  dash: string;
  arrow: string;
  glow: string | null;
}

const GREY = "#475569";

export const DAG_STATUS_STYLES: Record<TaskStatus, DagStatusStyle> = {
  queued: { outline: GREY, edge: "#334155", edgeWidth: 1.5, dash: "6 4", arrow: GREY, glow: null },
  running: { outline: "#22d3ee", edge: "#22d3ee", edgeWidth: 1.5, dash: "6 4", arrow: "#22d3ee", glow: "#22d3ee" },
  done: { outline: "#34d399", edge: "#34d399", edgeWidth: 2, dash: "", arrow: "#34d399", glow: "#34d399" },
  failed: { outline: "#ef4444", edge: "#ef4444", edgeWidth: 1.5, dash: "6 4", arrow: GREY, glow: "#ef4444" },
  aborted: { outline: "#f59e0b", edge: "#334155", edgeWidth: 1.5, dash: "6 4", arrow: GREY, glow: "#f59e0b" },
};

/** The runtime's own name, whose initial marks its models. */
export const RUNTIME_NAME = "Kestrivel";

export const PROVIDER_BADGES: Record<string, { letter: string; color: string }> = {
  anthropic: { letter: "A", color: "#d97757" },
  openai: { letter: "O", color: "#10a37f" },
  google: { letter: "G", color: "#4285f4" },
  webllm: { letter: "W", color: "#a855f7" },
  "opencode-go": { letter: "C", color: "#0ea5e9" },
  openrouter: { letter: "R", color: "#f43f5e" },
  "openai-compatible": { letter: "X", color: "#f43f5e" },
  kestrivel: { letter: RUNTIME_NAME[0]!, color: "#0d9488" },
  system: { letter: "∎", color: "#64748b" },
};

export function providerBadge(provider: string | undefined): { letter: string; color: string } {
  if (!provider) return { letter: "?", color: "#64748b" };
  return PROVIDER_BADGES[provider] ?? { letter: provider[0]!.toUpperCase(), color: "#64748b" };
}

/** The text cut to `length` characters plus "…" when longer. */
export function cut(text: string, length: number): string {
  return text.length > length ? text.slice(0, length) + "…" : text;
}
