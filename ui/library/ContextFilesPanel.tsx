// The context dialog's artifacts tab: the files waiting in the composer and
// every stored artifact, filtered by name, prompt or type, each to open or to
// quote in the prompt; an import adds files to the composer's attachments.
// The stored artifacts are listed without their content when the tab mounts
// and on "↻"; the one opened is read whole then.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { takePickedFiles } from "../app/composerAttachments";
import { messageOf } from "../app/screen";
import type { ArtifactRecord } from "../app/types";
import { core } from "../foundation/native";
import {
  GONE_ARTIFACT,
  NO_FILTER_MATCHES,
  NO_SAVED_ARTIFACTS,
  PENDING_NOTE,
  artifactLine,
  artifactMention,
  matchesFilter,
  pendingMention,
  pendingSize,
  savedHeading,
  typeLabel,
  type ListedArtifact,
  type PendingFile,
} from "./contextFiles";

const insertClass = "rounded border border-rule px-1.5 py-0.5 font-mono text-[9px] text-text-mute hover:bg-hover-bg";

export interface ContextFilesProps {
  pending: PendingFile[];
  onImport: (files: File[]) => void;
  onOpen: (artifact: ArtifactRecord) => void;
  onInsert: (text: string) => void;
  onCount: (stored: number) => void;
  localDate?: (ms: number) => string;
}

export function ContextFilesPanel({ pending, onImport, onOpen, onInsert, onCount, localDate = (ms) => new Date(ms).toLocaleDateString() }: ContextFilesProps) {
  const [artifacts, setArtifacts] = useState<ListedArtifact[]>([]);
  const [filter, setFilter] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const reload = useCallback(() => {
    core<ListedArtifact[]>("artifacts.list").then(
      (list) => {
        setArtifacts(list);
        onCount(list.length);
        setFailure(null);
      },
      (error) => {
        console.warn("[artifacts] reload failed", error);
        setFailure(messageOf(error, "unknown error"));
      },
    );
  }, []);
  useEffect(reload, [reload]);
  const open = (listed: ListedArtifact) =>
    core<ArtifactRecord | null>("storage.getArtifact", { id: listed.id }).then(
      (record) => {
        if (record) onOpen(record);
        else setFailure(GONE_ARTIFACT);
      },
      (error) => setFailure(messageOf(error, "unknown error")),
    );
  const filtering = filter.trim() !== "";
  const shown = artifacts.filter((artifact) => matchesFilter(artifact, filter));
  return (
    <div class="flex min-h-0 flex-1 flex-col gap-2" data-testid="context-files">
      <div class="flex items-center gap-2">
        <input
          type="text"
          class="min-w-0 flex-1 rounded border border-rule bg-card px-2 py-1 text-xs text-text-strong"
          placeholder="Filter by name, prompt, or type…"
          value={filter}
          data-testid="context-files-filter"
          onInput={(event) => setFilter(event.currentTarget.value)}
        />
        <button type="button" class={insertClass} onClick={() => picker.current?.click()}>
          Import
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          class="hidden"
          data-testid="context-files-import"
          onChange={(event) => {
            const files = takePickedFiles(event.currentTarget);
            if (files.length > 0) onImport(files);
          }}
        />
        <button type="button" class={insertClass} title="Reload from storage" data-testid="context-files-reload" onClick={reload}>
          ↻
        </button>
      </div>
      {failure && <p class="text-xs text-red-600">{failure}</p>}
      <div class="min-h-0 flex-1 overflow-y-auto">
        {pending.length > 0 && (
          <section class="mb-3">
            <h3 class="mb-1 font-mono text-[10px] uppercase text-text-mute">Attached (pending)</h3>
            <ul class="flex flex-col gap-1">
              {pending.map((file) => (
                <li key={file.name} class="flex items-center gap-2 rounded border border-rule bg-card px-2 py-1" data-testid="pending-file">
                  <span class="truncate text-xs text-text-strong">{file.name}</span>
                  <span class="shrink-0 font-mono text-[9px] text-text-mute">{pendingSize(file.size)}</span>
                  <span class="truncate text-[10px] text-text-soft">{PENDING_NOTE}</span>
                  <button type="button" class={insertClass + " ml-auto"} onClick={() => onInsert(pendingMention(file))}>
                    INSERT
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        <section>
          <h3 class="mb-1 font-mono text-[10px] uppercase text-text-mute" data-testid="saved-heading">
            {savedHeading(shown.length, filtering)}
          </h3>
          {shown.length === 0 ? (
            <p class="text-xs text-text-soft" data-testid="saved-empty">
              {artifacts.length === 0 ? NO_SAVED_ARTIFACTS : NO_FILTER_MATCHES}
            </p>
          ) : (
            <ul class="flex flex-col gap-1">
              {shown.map((artifact) => (
                <li key={artifact.id} class="rounded border border-rule bg-card px-2 py-1" data-testid="saved-artifact">
                  <div class="flex items-center gap-2">
                    <span class="truncate text-xs font-semibold text-text-strong">{artifact.name}</span>
                    <span class="shrink-0 rounded bg-surface-3 px-1 font-mono text-[9px] text-text-mute">{typeLabel(artifact.type)}</span>
                    <button type="button" class={insertClass + " ml-auto"} onClick={() => void open(artifact)}>
                      OPEN
                    </button>
                    <button type="button" class={insertClass} onClick={() => onInsert(artifactMention(artifact))}>
                      INSERT
                    </button>
                  </div>
                  <p class="mt-0.5 font-mono text-[10px] text-product">{artifactLine(artifact, localDate)}</p>
                  {artifact.prompt && <p class="mt-0.5 truncate text-[11px] text-text-soft">{artifact.prompt}</p>}
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
