// The bridge dialog's and toolbar button's texts, from the bridge's state.

import type { BridgeStatus, BridgeViewState } from "./types";

const BADGES: Record<BridgeStatus, string> = {
  off: "Off",
  starting: "Starting…",
  on: "Listening on localhost",
  unsupported: "Desktop app only",
  error: "Error",
};

export function badgeText({ status, error }: Pick<BridgeViewState, "status" | "error">): string {
  return status === "error" && error ? `${BADGES.error} — ${error}` : BADGES[status];
}

export function callsText({ calls, lastMethod }: Pick<BridgeViewState, "calls" | "lastMethod">): string {
  if (calls === 0) return "No agent calls yet.";
  return `${calls} call${calls === 1 ? "" : "s"} · last: ${lastMethod ?? ""}`;
}

export function footerText({ status, enabled }: Pick<BridgeViewState, "status" | "enabled">): string {
  if (status === "unsupported") return "Available in the desktop app.";
  return enabled ? "Starts automatically with the app." : "Off — agents cannot connect.";
}

export function toggleText(status: BridgeStatus): string {
  return status === "on" ? "Turn off" : "Turn on";
}

export function buttonTooltip(status: BridgeStatus): string {
  return status === "on"
    ? "Agent Bridge on — coding agents can drive Zornes via the CLI / MCP"
    : "Agent Bridge (CLI + MCP control for coding agents)";
}

/** The "Connect an agent" rows: label and the snippet its copy button writes. */
export const CONNECT_SNIPPETS: readonly { label: string; snippet: string }[] = [
  { label: "Claude Code", snippet: "claude mcp add zornes -- zornes mcp" },
  { label: "Any MCP client (JSON)", snippet: JSON.stringify({ mcpServers: { zornes: { command: "zornes", args: ["mcp"] } } }) },
  { label: "CLI smoke test", snippet: "zornes status" },
];

export const LOOPBACK_NOTE =
  "Loopback only (127.0.0.1) — nothing on your network can reach it. Every call needs the token in the discovery file, which is rotated each launch. Turning the bridge off revokes access immediately.";
