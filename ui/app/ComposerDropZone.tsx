// The composer's drop zone: files dragged over it are marked, and dropped
// ones become attachments. Page thread only.

import type { ComponentChildren } from "preact";
import { useSignal } from "@preact/signals";
import { attachFiles } from "./composerAttachments";
import { messageOf, showNotice } from "./screen";
import type { Screen } from "./screen";

export function ComposerDropZone({ screen, children }: { screen: Screen; children: ComponentChildren }) {
  /** Files are being dragged over the composer. */
  const dragging = useSignal(false);
  return (
    <div
      class={"relative mx-auto max-w-6xl rounded-lg" + (dragging.value ? " ring-2 ring-product" : "")}
      data-testid="composer-drop"
      data-dragging={dragging.value || undefined}
      onDragOver={(event) => {
        if (!event.dataTransfer?.types.includes("Files")) return;
        event.preventDefault();
        dragging.value = true;
      }}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) dragging.value = false;
      }}
      onDrop={(event) => {
        event.preventDefault();
        dragging.value = false;
        const files = [...(event.dataTransfer?.files ?? [])];
        if (files.length > 0) attachFiles(screen, files).catch((error) => showNotice(screen, messageOf(error, "the file could not be read")));
      }}
    >
      {children}
    </div>
  );
}
