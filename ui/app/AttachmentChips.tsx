// The chips of the files attached to the next prompt, each removable, and a
// "clear all". Page thread only.

import { attachmentSizeText, clearAttachments, detachFile } from "./composerAttachments";
import type { Screen } from "./screen";

export function AttachmentChips({ screen }: { screen: Screen }) {
  if (screen.attachments.value.length === 0) return null;
  return (
    <div class="relative flex flex-wrap items-center gap-1 px-3 pb-2" data-testid="attachments">
      {screen.attachments.value.map((file) => (
        <span
          key={file.name}
          data-testid="attachment-chip"
          title={file.name}
          class="flex min-w-0 max-w-[16rem] items-center gap-1 rounded-full border border-rule bg-card px-2 py-0.5 font-mono text-[10px] text-text-soft"
        >
          <span class="truncate">{file.name}</span>
          <span class="shrink-0 text-text-mute">{attachmentSizeText(file.size)}</span>
          <button type="button" class="shrink-0" title={"Remove " + file.name} onClick={() => detachFile(screen, file.name)}>
            ×
          </button>
        </span>
      ))}
      <button type="button" class="font-mono text-[10px] text-text-mute underline" onClick={() => clearAttachments(screen)}>
        clear all
      </button>
    </div>
  );
}
