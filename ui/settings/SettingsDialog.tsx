import { signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { MarkovianEngineTab } from "../chunked/MarkovianEngineTab";
import { joinClassNames } from "../foundation/joinClassNames";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { ApiKeysTab } from "./ApiKeysTab";
import { keyStorage, readKeyStorage, sessionOnlyMessage } from "./keysClient";
import { GuidancePage } from "../guidance/GuidancePage";
import { LocalModelsTab } from "../localModels/LocalModelsTab";
import { RoutingTab } from "./RoutingTab";
import { UpdatesPage } from "../updates/UpdatesPage";
import { ZorneSettingsPage } from "./ZorneSettingsPage";

export const SETTINGS_TABS = [
  { id: "routing", label: "Model routing" },
  { id: "keys", label: "API keys" },
  { id: "engine", label: "Engine" },
  { id: "zorne", label: "Zorne" },
  { id: "local", label: "Local Models" },
  { id: "guidance", label: "Guidance" },
  { id: "updates", label: "Updates" },
] as const;

export type SettingsTabId = (typeof SETTINGS_TABS)[number]["id"];

// The tab last shown, kept while the page lives so that reopening shows it again.
const lastTab = signal<SettingsTabId>("routing");

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  onOpenEngineInspector?: () => void;
  initialTab?: SettingsTabId | null;
}

/** Each page reads its owning service when it is shown, so reopening shows what is stored. */
function TabPage({ tab, onOpenEngineInspector }: { tab: SettingsTabId; onOpenEngineInspector?: () => void }) {
  switch (tab) {
    case "routing":
      return <RoutingTab />;
    case "keys":
      return <ApiKeysTab />;
    case "engine":
      return <MarkovianEngineTab onOpenInspector={onOpenEngineInspector} />;
    case "zorne":
      return <ZorneSettingsPage />;
    case "local":
      return <LocalModelsTab />;
    case "guidance":
      return <GuidancePage />;
    case "updates":
      return <UpdatesPage />;
  }
}

/** The settings dialog: every setting of the other subsystems, one tab each. It owns none of them. */
export function SettingsDialog({ open, onClose, onOpenEngineInspector, initialTab }: SettingsDialogProps) {
  const wasOpen = useRef(false);
  if (open && !wasOpen.current && initialTab) lastTab.value = initialTab;
  wasOpen.current = open;
  if (!open) return null;
  return <DialogFrame onClose={onClose} onOpenEngineInspector={onOpenEngineInspector} />;
}

/** The footer's line: where keys and routing are kept, as the core says. */
export const STORED_LOCALLY = "Keys and routing are stored locally on this device.";
export const KEYS_THIS_SESSION = "Routing is stored locally on this device; keys are kept for this session only.";

function DialogFrame({ onClose, onOpenEngineInspector }: Omit<SettingsDialogProps, "open" | "initialTab">) {
  useEscapeKey(onClose);
  const tab = lastTab.value;
  useEffect(() => {
    readKeyStorage().catch((error) => console.error("[Settings] keys.status failed", error));
  }, []);
  const keysThisSession = sessionOnlyMessage(keyStorage.value) !== null;

  return (
    <div
      class="absolute inset-0 z-40 flex items-center justify-center bg-black/40"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {/* One height for every tab: the pages scroll inside it, so switching tabs never moves the frame. */}
      <div class="flex h-[min(88vh,46rem)] w-[42rem] flex-col overflow-hidden rounded-xl border border-rule bg-card shadow-2xl" role="dialog" aria-label="Settings">
        <header class="flex items-start border-b border-rule-soft px-5 py-3">
          <div>
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">Settings</p>
            <h2 class="font-display text-base font-semibold text-text-strong">Cloud Models</h2>
          </div>
          <button type="button" class="ml-auto text-text-soft hover:text-text-strong" aria-label="Close settings" title="Close settings" onClick={onClose}>
            ×
          </button>
        </header>
        <div class="flex flex-wrap gap-4 border-b border-rule-soft px-5 py-2" role="tablist">
          {SETTINGS_TABS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              class={joinClassNames("font-display text-xs font-medium", tab === id ? "text-product" : "text-text-mute hover:text-text-strong")}
              onClick={() => (lastTab.value = id)}
            >
              {label}
            </button>
          ))}
        </div>
        <div class="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-5 py-4" key={tab}>
          <TabPage tab={tab} onOpenEngineInspector={onOpenEngineInspector} />
        </div>
        <footer class="flex items-center border-t border-rule-soft px-5 py-3">
          <span class="text-[11px] text-text-mute" data-testid="settings-storage-line">
            {keysThisSession ? KEYS_THIS_SESSION : STORED_LOCALLY}
          </span>
          <button type="button" class="ml-auto h-8 rounded-md bg-product px-4 font-display text-xs text-white" onClick={onClose}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
