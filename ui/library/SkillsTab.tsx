// The skills tab of the context dialog: one card per skill in catalogue order
// (name, intent badge, its "@skill:" mention, ACTIVE/MUTED, INSERT and the
// text), minting a skill through three questions, export and import. The
// catalogue is the core's; the tab redraws from what each call answers.

import { useEffect, useRef, useState } from "preact/hooks";
import { Button } from "../app/Button";
import { joinClassNames } from "../foundation/joinClassNames";
import { addSkill, exportSkills, importSkills, listSkills, toggleSkill } from "./libraryClient";
import { downloadSkillsFile, mintSkillId, readFileText } from "./skillsFile";
import type { Skill } from "./types";

export type Ask = (question: string) => string | null;

export interface SkillsTabProps {
  /** Puts text into the composer at its caret. */
  onInsert: (text: string) => void;
  /** Shows a line to the user (a refused import, a failed call). */
  onNotice: (text: string) => void;
  /** Told the catalogue's size whenever it changes, for the tab's label. */
  onCount?: (count: number) => void;
  ask?: Ask;
}

const browserAsk: Ask = (question) => window.prompt(question);

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The skill minted from the three answers, or none when any answer is empty. */
export function mintSkill(ask: Ask, id: string = mintSkillId()): Skill | null {
  const name = ask("Skill Name?");
  if (!name) return null;
  const intent = ask("Intent Key (e.g. CODE, RESEARCH)?");
  if (!intent) return null;
  const content = ask("Instruction Content?");
  if (!content) return null;
  return { id, name, intent: intent.toUpperCase(), content, enabled: true };
}

export function SkillsTab({ onInsert, onNotice, onCount, ask = browserAsk }: SkillsTabProps) {
  const [skills, setSkills] = useState<Skill[]>([]);
  const picker = useRef<HTMLInputElement>(null);

  const show = (next: Skill[]) => {
    setSkills(next);
    onCount?.(next.length);
  };
  const run = (work: Promise<Skill[]>) => work.then(show).catch((error) => onNotice(messageOf(error)));

  useEffect(() => void run(listSkills()), []);

  return (
    <div class="flex min-h-0 flex-1 flex-col gap-3">
      <div class="flex items-center gap-2">
        <Button
          onClick={() => {
            const skill = mintSkill(ask);
            if (skill) void run(addSkill(skill));
          }}
        >
          Mint New Skill Artifact
        </Button>
        <Button
          tone="ghost"
          onClick={() =>
            void exportSkills()
              .then(downloadSkillsFile)
              .catch((error) => onNotice(messageOf(error)))
          }
        >
          Export Protocol
        </Button>
        <Button tone="ghost" onClick={() => picker.current?.click()}>
          Import Protocol
        </Button>
        <input
          ref={picker}
          type="file"
          accept=".json,application/json"
          class="hidden"
          data-testid="skills-import"
          onChange={(event) => {
            const input = event.currentTarget;
            const file = input.files?.[0];
            input.value = "";
            if (file) void run(readFileText(file).then(importSkills));
          }}
        />
      </div>
      <ul class="grid min-h-0 flex-1 grid-cols-1 gap-2 overflow-y-auto md:grid-cols-2" data-testid="skill-cards">
        {skills.map((skill) => (
          <li key={skill.id} class="rounded-lg border border-rule bg-card p-3" data-testid="skill-card">
            <div class="flex items-center gap-2">
              <span class="truncate text-xs font-semibold text-text-strong">{skill.name}</span>
              <span class="shrink-0 rounded bg-surface-3 px-1 font-mono text-[9px] text-text-mute">{skill.intent}</span>
              <button
                type="button"
                data-testid="skill-state"
                class={joinClassNames("ml-auto rounded px-1.5 py-0.5 font-mono text-[9px]", skill.enabled ? "bg-product text-white" : "bg-surface-3 text-text-soft")}
                onClick={() => void run(toggleSkill(skill.id))}
              >
                {skill.enabled ? "ACTIVE" : "MUTED"}
              </button>
              <button
                type="button"
                title="Insert this skill into the prompt"
                class="rounded border border-rule px-1.5 py-0.5 font-mono text-[9px] text-text-mute hover:bg-hover-bg"
                onClick={() => onInsert("@skill:" + skill.id + " ")}
              >
                INSERT
              </button>
            </div>
            <p class="mt-1 font-mono text-[10px] text-product">{"@skill:" + skill.id}</p>
            <p class="mt-1 text-[11px] text-text-soft">{skill.content}</p>
          </li>
        ))}
      </ul>
    </div>
  );
}
