// The context dialog opened from the main toolbar: the skills tab, the
// artifacts tab (stored artifacts and the files waiting in the composer) and
// the memories tab; a click outside or Escape closes it.

import { useState } from "preact/hooks";
import type { ArtifactRecord } from "../app/types";
import { MemoriesTab } from "../memory/MemoriesTab";
import type { PanelAsk } from "../memory/MemoryPanel";
import { ContextFilesPanel } from "./ContextFilesPanel";
import type { PendingFile } from "./contextFiles";
import { ModalFrame } from "./ModalFrame";
import { SkillsTab, type Ask } from "./SkillsTab";

type ContextTab = "skills" | "artifacts" | "memories";

const SUBTITLES: Record<ContextTab, string> = {
  skills: "Intent-Bound Instruction Sets",
  artifacts: "Imported & Generated Files",
  memories: "R-UDU Biological Memory",
};

export interface ContextOrchestratorProps {
  onClose: () => void;
  onInsert: (text: string) => void;
  onNotice: (text: string) => void;
  ask?: Ask;
  memoryAsk?: PanelAsk;
  /** The files waiting in the composer. */
  pending?: PendingFile[];
  onImport?: (files: File[]) => void;
  onOpenArtifact?: (artifact: ArtifactRecord) => void;
  localDate?: (ms: number) => string;
}

export function ContextOrchestrator({ onClose, onInsert, onNotice, ask, memoryAsk, pending = [], onImport = () => {}, onOpenArtifact = () => {}, localDate }: ContextOrchestratorProps) {
  const [tab, setTab] = useState<ContextTab>("skills");
  const [skillCount, setSkillCount] = useState(0);
  const [storedCount, setStoredCount] = useState(0);
  const [memoryCount, setMemoryCount] = useState(0);
  const tabButton = (id: ContextTab, label: string, testId: string) => (
    <button
      type="button"
      class={"rounded px-2 py-0.5 font-mono text-[10px] " + (tab === id ? "bg-card text-text-strong" : "text-text-mute hover:bg-hover-bg")}
      aria-pressed={tab === id}
      data-testid={testId}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );
  return (
    <ModalFrame label="Context Orchestrator" testId="context-backdrop" boxClass="h-[80vh] w-[56rem] gap-3 bg-paper-2" onClose={onClose}>
      <header>
        <h2 class="font-display text-sm font-semibold text-text-strong">Context Orchestrator</h2>
        <p class="font-mono text-[10px] text-text-mute">{SUBTITLES[tab]}</p>
      </header>
      <div class="flex items-center gap-2 border-b border-rule-soft pb-2">
        {tabButton("skills", "Skills (" + skillCount + ")", "skills-tab-label")}
        {tabButton("artifacts", "Artifacts (" + (storedCount + pending.length) + ")", "artifacts-tab-label")}
        {tabButton("memories", "Memories (" + memoryCount + ")", "memories-tab-label")}
        <span class="ml-auto font-mono text-[10px] text-text-soft">{"Type " + "@" + " in the prompt to quote any of these"}</span>
      </div>
      <div class={tab === "skills" ? "contents" : "hidden"}>
        <SkillsTab onInsert={onInsert} onNotice={onNotice} onCount={setSkillCount} ask={ask} />
      </div>
      <div class={tab === "artifacts" ? "contents" : "hidden"}>
        <ContextFilesPanel
          pending={pending}
          onImport={onImport}
          onOpen={(artifact) => {
            onOpenArtifact(artifact);
            onClose();
          }}
          onInsert={onInsert}
          onCount={setStoredCount}
          localDate={localDate}
        />
      </div>
      {tab === "memories" && (
        <MemoriesTab
          onInsert={(text) => {
            onInsert(text);
            onClose();
          }}
          onCount={setMemoryCount}
          ask={memoryAsk}
        />
      )}
    </ModalFrame>
  );
}
