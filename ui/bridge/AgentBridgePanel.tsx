import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { setBridgeEnabled } from "./bridgeClient";
import { badgeText, callsText, CONNECT_SNIPPETS, footerText, LOOPBACK_NOTE, toggleText } from "./bridgeText";
import { CopyButton } from "./CopyButton";
import type { BridgeStatus, BridgeViewState } from "./types";
import { TickSpinner } from "../foundation/TickSpinner";

const BADGE_TONES: Record<BridgeStatus, string> = {
  off: "bg-surface-3 text-text-mute",
  starting: "bg-amber-500/15 text-amber-700 dark:text-amber-300",
  on: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
  unsupported: "bg-surface-3 text-text-mute",
  error: "bg-red-500/15 text-red-700 dark:text-red-300",
};

async function toggle(status: BridgeStatus): Promise<void> {
  try {
    await setBridgeEnabled(status !== "on");
  } catch (error) {
    console.error("[agentBridge] bridge.setEnabled failed", error);
  }
}

/** The agent bridge dialog: its state, how to connect an agent, and the on/off switch. */
export function AgentBridgePanel({ state, onClose }: { state: BridgeViewState; onClose: () => void }) {
  useEscapeKey(onClose);

  const { status } = state;
  return (
    <div
      class="fixed inset-0 z-40 flex items-center justify-center bg-black/40"
      data-testid="bridge-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="flex max-h-[85vh] w-[36rem] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Agent bridge">
        <header class="flex items-start border-b border-rule-soft px-5 py-3">
          <div>
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">Agent bridge</p>
            <h2 class="font-display text-base font-semibold text-text-strong">Drive Zornes from coding agents</h2>
          </div>
          <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Close" title="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 py-4 text-xs text-text-default">
          <div>
            <span
              class={joinClassNames("inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 font-mono text-[11px]", BADGE_TONES[status])}
              data-testid="bridge-badge"
            >
              {status === "starting" && <TickSpinner class="h-3 w-3 rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />}
              {badgeText(state)}
            </span>
          </div>
          <p class="leading-relaxed">
            Claude Code, Cursor, Codex and any other MCP- or shell-capable agent can start runs, steer them, and pull the results through the{" "}
            <code class="font-mono">zornes</code> CLI and its MCP server. Runs use your keys and models and show up here like any other run.
          </p>
          {status === "on" && (
            <div class="flex flex-col gap-1 rounded-lg border border-rule bg-surface-2 px-3 py-2 font-mono text-[11px]" data-testid="bridge-live">
              <span class="text-text-strong" data-testid="bridge-url">{state.url}</span>
              <span class="break-all text-text-mute">{state.discoveryPath}</span>
              <span class="text-text-mute" data-testid="bridge-calls">{callsText(state)}</span>
            </div>
          )}
          <section class="flex flex-col gap-2">
            <h3 class="font-display text-xs font-semibold text-text-strong">Connect an agent</h3>
            {CONNECT_SNIPPETS.map(({ label, snippet }) => (
              <div key={label} class="flex items-center gap-2">
                <span class="w-36 shrink-0 text-text-mute">{label}</span>
                <code class="min-w-0 flex-1 select-all truncate rounded-md border border-rule bg-surface-2 px-2 py-1.5 font-mono text-[11px]" title={snippet}>
                  {snippet}
                </code>
                <CopyButton text={snippet} label={label} />
              </div>
            ))}
            <p class="text-text-mute">
              Install the <code class="font-mono">zornes</code> CLI from the Kestrivel Zornes Taveo repository. Its <code class="font-mono">agent-kit/</code>{" "}
              folder holds a skill, agent instruction files and a tutorial.
            </p>
          </section>
          <p class="rounded-lg bg-surface-3 px-3 py-2 text-text-mute">{LOOPBACK_NOTE}</p>
        </div>
        <footer class="flex items-center gap-3 border-t border-rule-soft px-5 py-3">
          <span class="text-[11px] text-text-mute" data-testid="bridge-footer">{footerText(state)}</span>
          <button
            type="button"
            class="ml-auto h-8 rounded-md bg-product px-4 font-display text-xs text-white disabled:cursor-not-allowed disabled:opacity-40"
            disabled={status === "starting" || status === "unsupported"}
            onClick={() => void toggle(status)}
          >
            {toggleText(status)}
          </button>
        </footer>
      </div>
    </div>
  );
}
