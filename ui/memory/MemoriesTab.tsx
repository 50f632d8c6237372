// The context dialog's memories tab: the memories reloaded on opening and on
// every refresh the panel asks for.

import { useCallback, useEffect, useState } from "preact/hooks";
import { messageOf } from "../app/screen";
import { listMemories } from "./memoryClient";
import { MemoryPanel, type PanelAsk } from "./MemoryPanel";
import type { MemoryRecord } from "./types";

export function MemoriesTab({ onInsert, onCount, ask }: { onInsert: (text: string) => void; onCount: (count: number) => void; ask?: PanelAsk }) {
  const [memories, setMemories] = useState<MemoryRecord[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const refresh = useCallback(() => {
    listMemories().then(
      (list) => {
        setMemories(list);
        onCount(list.length);
        setFailure(null);
      },
      (error) => {
        console.warn("[memories] pool refresh failed", error);
        setFailure(messageOf(error, "unknown error"));
      },
    );
  }, []);
  useEffect(refresh, [refresh]);
  return (
    <div class="min-h-0 flex-1 overflow-y-auto">
      {failure && <p class="text-xs text-red-600">{failure}</p>}
      <MemoryPanel memories={memories} onRefresh={refresh} onInsert={onInsert} ask={ask} />
    </div>
  );
}
