// The context dialog opened from the main toolbar. It holds the skills tab;
// a click outside or Escape closes it.

import { useState } from "preact/hooks";
import { ModalFrame } from "./ModalFrame";
import { SkillsTab, type Ask } from "./SkillsTab";

export function ContextOrchestrator({ onClose, onInsert, onNotice, ask }: { onClose: () => void; onInsert: (text: string) => void; onNotice: (text: string) => void; ask?: Ask }) {
  const [count, setCount] = useState(0);
  return (
    <ModalFrame label="Context Orchestrator" testId="context-backdrop" boxClass="h-[80vh] w-[56rem] gap-3 bg-paper-2" onClose={onClose}>
        <header>
          <h2 class="font-display text-sm font-semibold text-text-strong">Context Orchestrator</h2>
          <p class="font-mono text-[10px] text-text-mute">Intent-Bound Instruction Sets</p>
        </header>
        <div class="flex items-center gap-2 border-b border-rule-soft pb-2">
          <span class="rounded bg-card px-2 py-0.5 font-mono text-[10px] text-text-strong" data-testid="skills-tab-label">
            {"Skills (" + count + ")"}
          </span>
          <span class="ml-auto font-mono text-[10px] text-text-soft">{"Type " + "@" + " in the prompt to quote any of these"}</span>
        </div>
        <SkillsTab onInsert={onInsert} onNotice={onNotice} onCount={setCount} ask={ask} />
    </ModalFrame>
  );
}
