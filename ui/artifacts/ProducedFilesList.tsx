import { useEffect, useMemo, useState } from "preact/hooks";
import { core } from "../foundation/native";
import { findProducedFiles, formatFileSize, type ProducedFile } from "./producedFiles";
import { saveProducedFile } from "./saveProducedFile";

interface StoredFacts {
  address: string;
  size: number;
  mimeType: string;
}

/** The short type shown for a file: its extension, else the media type's subtype. */
export function fileTypeLabel(file: Pick<ProducedFile, "name" | "mimeType">): string {
  const dot = file.name.lastIndexOf(".");
  if (dot > 0 && dot < file.name.length - 1) return file.name.slice(dot + 1).toUpperCase();
  return file.mimeType ? file.mimeType.slice(file.mimeType.indexOf("/") + 1).toUpperCase() : "FILE";
}

/** Size and type of the stored files, asked of the core once per list of addresses. */
function useStoredFacts(files: ProducedFile[]): Map<string, StoredFacts> {
  const stored = useMemo(() => files.filter((file) => file.address.startsWith("zornes:")).map((file) => file.address), [files]);
  const key = stored.join(" ");
  const [facts, setFacts] = useState(new Map<string, StoredFacts>());
  useEffect(() => {
    if (stored.length === 0) return;
    let live = true;
    core<{ files: (StoredFacts | null)[] }>("files.describe", { addresses: stored }).then(
      (answer) => live && setFacts(new Map(answer.files.filter((entry): entry is StoredFacts => !!entry).map((entry) => [entry.address, entry]))),
      (error) => console.warn("[producedFiles] describing the files failed", error),
    );
    return () => void (live = false);
  }, [key]);
  return facts;
}

function FileEntry({ file, facts }: { file: ProducedFile; facts?: StoredFacts }) {
  const [status, setStatus] = useState<string | null>(null);
  const mimeType = facts?.mimeType ?? file.mimeType;
  const size = facts?.size ?? file.size;
  const save = async () => {
    setStatus(null);
    try {
      if ((await saveProducedFile(file)) === "saved") setStatus("Saved");
    } catch (error) {
      setStatus("Save failed: " + (error instanceof Error ? error.message : String(error)));
    }
  };
  return (
    <li class="flex flex-col gap-1.5 rounded border border-rule-soft bg-card p-2" data-testid="produced-file">
      <div class="flex items-center gap-2">
        <span class="rounded bg-surface-3 px-1.5 py-0.5 font-mono text-[10px] text-text-mute" title={mimeType}>
          {fileTypeLabel({ name: file.name, mimeType })}
        </span>
        <span class="min-w-0 flex-1 truncate text-xs font-semibold text-text-strong" data-testid="produced-file-name">
          {file.name}
        </span>
        <span class="font-mono text-[10px] text-text-mute" data-testid="produced-file-size">
          {size === undefined ? "" : formatFileSize(size)}
        </span>
        <button
          type="button"
          aria-label={"Save " + file.name}
          title={"Save " + file.name}
          class="rounded border border-rule px-2 py-0.5 text-[11px] text-text-strong hover:bg-surface-3"
          onClick={() => void save()}
        >
          Save
        </button>
      </div>
      {(mimeType?.startsWith("image/") || file.shownAsImage) && (
        <img src={file.address} alt={file.name} class="max-h-48 self-start rounded border border-rule-soft object-contain" />
      )}
      {status && (
        <span class="text-[11px] text-text-mute" role="status">
          {status}
        </span>
      )}
    </li>
  );
}

/** The files a result produced, each with its size, type and a Save action; images shown. */
export function ProducedFilesList({ content }: { content: string }) {
  const files = useMemo(() => findProducedFiles(content), [content]);
  const facts = useStoredFacts(files);
  if (files.length === 0) return null;
  return (
    <section aria-label="Produced files" class="shrink-0 border-b border-rule-soft px-3 py-2" data-testid="produced-files">
      <h3 class="mb-1.5 font-display text-[11px] font-semibold text-text-strong">Files ({files.length})</h3>
      <ul class="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-2">
        {files.map((file) => (
          <FileEntry key={file.address} file={file} facts={facts.get(file.address)} />
        ))}
      </ul>
    </section>
  );
}
