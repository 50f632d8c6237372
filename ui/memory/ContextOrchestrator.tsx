import { useCallback, useEffect, useState } from "preact/hooks";
import type { Screen } from "../app/screen";
import { messageOf } from "../app/screen";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { listMemories } from "./memoryClient";
import { MemoryPanel, type PanelAsk } from "./MemoryPanel";
import type { MemoryRecord } from "./types";

/** The context dialog on its memories tab: memories reloaded on opening and on every refresh the panel asks for. */
export function ContextOrchestrator({ screen, onClose, ask }: { screen: Screen; onClose: () => void; ask?: PanelAsk }) {
  const [memories, setMemories] = useState<MemoryRecord[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const refresh = useCallback(() => {
    listMemories().then(
      (list) => {
        setMemories(list);
        setFailure(null);
      },
      (error) => {
        console.warn("[memories] pool refresh failed", error);
        setFailure(messageOf(error, "unknown error"));
      },
    );
  }, []);
  useEffect(refresh, [refresh]);
  useEscapeKey(onClose);
  const insert = (text: string) => {
    screen.composerText.value = screen.composerText.value + text;
    onClose();
  };
  return (
    <div class="fixed inset-0 z-40 flex items-center justify-center bg-black/40" data-testid="context-backdrop"
      onMouseDown={(event) => { if (event.target === event.currentTarget) onClose(); }}>
      <div class="flex max-h-[85vh] w-[48rem] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Context Orchestrator">
        <header class="flex items-start border-b border-rule-soft px-5 py-3">
          <div>
            <h2 class="font-display text-base font-semibold text-text-strong">Context Orchestrator</h2>
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">R-UDU Biological Memory</p>
          </div>
          <span class="ml-4 mt-1 rounded-full border border-product/40 px-2 py-0.5 font-mono text-[10px] text-product">{"Memories (" + memories.length + ")"}</span>
          <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Close" title="Close" onClick={onClose}>×</button>
        </header>
        <div class="min-h-0 overflow-y-auto px-5 py-3">
          {failure && <p class="text-xs text-red-600">{failure}</p>}
          <MemoryPanel memories={memories} onRefresh={refresh} onInsert={insert} ask={ask} />
          <p class="mt-3 text-[10px] text-text-soft">Type @ in the prompt to quote any of these</p>
        </div>
      </div>
    </div>
  );
}
