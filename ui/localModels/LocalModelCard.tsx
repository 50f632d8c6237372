// One local model's card in the Local Models tab: name, badges, tagline,
// capability chips, size, and its actions (load or download with progress,
// cancel, unload, delete). A model this machine cannot run shows why.

import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { BackgroundDownloadManager, DownloadEvent } from "./backgroundDownloadManager";
import type { LocalModelEntry } from "./localCatalogue";
import { DELETE_NOTE, downloadButtonText, downloadQuestionBody, sizeText } from "./localModelsText";
import type { WebllmCache } from "./webllmCache";
import type { WebllmService } from "./webllmService";

export interface LocalModelCardProps {
  entry: LocalModelEntry;
  cached: boolean;
  resident: boolean;
  /** The bytes of the files its download fetched; null before one. */
  fetchedBytes: number | null;
  refreshCount: number;
  service: WebllmService;
  manager: BackgroundDownloadManager;
  cache: WebllmCache;
  confirm: (question: string) => boolean;
  onChanged: () => void;
}

type Control =
  | { state: "idle" }
  | { state: "asking" }
  | { state: "downloading"; line: string; percent: number | null }
  | { state: "loading"; text: string }
  | { state: "loaded"; text: string }
  | { state: "error"; message: string };

const CHIP = "rounded bg-card-muted px-1.5 py-0.5 font-mono text-[10px] uppercase tracking-wide text-text-soft";
const BUTTON = "rounded border border-rule px-2 py-1 text-xs text-text-strong hover:bg-card-muted disabled:opacity-50";

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function downloadLine(event: DownloadEvent, position: number): Control {
  const { task, modelName } = event;
  switch (event.type) {
    case "queued":
      return { state: "downloading", line: `Queued — ${modelName} ${position > 0 ? `Queued (#${position})` : "Queued…"}`, percent: null };
    case "retry":
      return { state: "downloading", line: task.error ?? "Retrying…", percent: null };
    case "completed":
      return { state: "loaded", text: "Model downloaded and loaded!" };
    case "failed":
      return { state: "error", message: task.error ?? "Download failed." };
    case "cancelled":
      return { state: "idle" };
    default: {
      if (task.status === "queued") return { state: "downloading", line: `Queued — ${modelName} ${position > 0 ? `Queued (#${position})` : "Queued…"}`, percent: null };
      if (task.status === "retrying") return { state: "downloading", line: task.error ?? "Retrying…", percent: null };
      const speed = task.downloadSpeed && task.downloadSpeed !== "0 MB/s" ? ` • ${task.downloadSpeed}` : "";
      return { state: "downloading", line: `Downloading ${modelName}…${speed}`, percent: Math.round(task.progress * 100) };
    }
  }
}

function LoadControl({ entry, cached, refreshCount, service, manager, onChanged }: LocalModelCardProps) {
  const control = useSignal<Control>({ state: "idle" });

  useEffect(() => {
    control.value = { state: "idle" };
    if (manager.isModelDownloading(entry.id)) control.value = { state: "downloading", line: "Starting download...", percent: null };
    return manager.subscribe((event) => {
      if (event.task.modelId !== entry.id) return;
      control.value = downloadLine(event, manager.getQueuePosition(entry.id));
      if (event.type === "completed") onChanged();
    });
  }, [cached, refreshCount]);

  const load = async () => {
    control.value = { state: "loading", text: "Initializing..." };
    try {
      await service.initializeModel(entry.id, (report) => {
        control.value = { state: "loading", text: report.statusMessage || report.text || "Loading..." };
      });
      control.value = { state: "loaded", text: "Model loaded successfully!" };
      onChanged();
    } catch (error) {
      control.value = { state: "error", message: describe(error) };
    }
  };

  const download = () => {
    control.value = { state: "downloading", line: "Starting download...", percent: null };
    manager.startDownload(entry.id).catch((error: unknown) => (control.value = { state: "error", message: describe(error) }));
  };

  const view = control.value;
  const paused = manager.getTask(entry.id);
  switch (view.state) {
    case "idle":
      if (paused?.status === "paused" && !cached) {
        return (
          <div class="text-xs">
            <p class="text-text-strong">{`Paused at ${Math.round(paused.progress * 100)}% — the fetched part is kept.`}</p>
            <button type="button" class={`${BUTTON} mt-1`} onClick={() => (control.value = { state: "asking" })}>
              {downloadButtonText(entry)}
            </button>
          </div>
        );
      }
      return cached ? (
        <button type="button" class={BUTTON} onClick={() => void load()}>
          Load Required Model
        </button>
      ) : (
        <button type="button" class={BUTTON} onClick={() => (control.value = { state: "asking" })}>
          {downloadButtonText(entry)}
        </button>
      );
    case "asking":
      return (
        <div class="rounded border border-rule-soft p-2 text-xs" role="group" aria-label="Confirm download">
          <p class="font-semibold text-text-strong">{`Download ${entry.name}?`}</p>
          <p class="text-text-mute">{downloadQuestionBody(entry)}</p>
          <div class="mt-2 flex gap-2">
            <button type="button" class={BUTTON} onClick={download}>
              Download & Load
            </button>
            <button type="button" class={BUTTON} onClick={() => (control.value = { state: "idle" })}>
              Cancel
            </button>
          </div>
        </div>
      );
    case "downloading":
      return (
        <div class="text-xs" aria-live="polite">
          <p class="text-text-strong">{view.line}</p>
          {view.percent !== null && (
            <div class="mt-1 flex items-center gap-2">
              <progress max={100} value={view.percent} class="h-1.5 flex-1" />
              <span class="font-mono">{`${view.percent}%`}</span>
            </div>
          )}
          <button type="button" class={`${BUTTON} mt-1`} onClick={() => manager.cancelDownload(entry.id)}>
            Cancel download
          </button>
        </div>
      );
    case "loading":
      return (
        <div class="text-xs">
          <p class="text-text-strong">{`Loading ${entry.name}…`}</p>
          <p class="text-text-mute">{view.text || "Loading…"}</p>
        </div>
      );
    case "loaded":
      return (
        <div class="text-xs">
          <p class="text-text-strong">{view.text}</p>
          <p class="text-text-mute">Model loaded!</p>
          <p class="text-text-mute">Send your message again.</p>
        </div>
      );
    case "error":
      return (
        <div class="text-xs" role="alert">
          <p class="font-semibold text-text-strong">{`Couldn't load ${entry.name}`}</p>
          <p class="text-text-mute">{view.message}</p>
          <div class="mt-1 flex gap-2">
            <button type="button" class={BUTTON} onClick={() => (cached ? void load() : download())}>
              Try again
            </button>
          </div>
        </div>
      );
  }
}

export function LocalModelCard(props: LocalModelCardProps) {
  const { entry, cached, resident, fetchedBytes, service, cache, confirm, onChanged } = props;
  const busy = useSignal<"unloading" | "deleting" | null>(null);
  const chips = [
    entry.capabilities.includes("vision") && "Vision",
    entry.capabilities.includes("code") && "Code",
    entry.capabilities.includes("reasoning") && "Reasoning",
    entry.capabilities.includes("tools") && "Tools",
    entry.isVLM && "VLM",
  ].filter((chip): chip is string => typeof chip === "string");

  const unload = async () => {
    busy.value = "unloading";
    try {
      await service.unloadModel();
    } catch (error) {
      console.error("[LocalModelsTab] unload failed", error);
    }
    busy.value = null;
    onChanged();
  };

  const remove = async () => {
    if (!confirm(`Delete "${entry.name}" from local storage?\n\n${DELETE_NOTE}`)) return;
    busy.value = "deleting";
    try {
      await cache.clearModelCache(entry.id);
    } catch (error) {
      console.error("[LocalModelsTab] delete failed", error);
    }
    busy.value = null;
    onChanged();
  };

  return (
    <article class="rounded-lg border border-rule p-3" aria-label={entry.name}>
      <header class="flex flex-wrap items-center gap-2">
        <h4 class="text-sm font-semibold text-text-strong">{entry.name}</h4>
        {resident && <span class={CHIP}>Loaded</span>}
        {cached && !resident && <span class={CHIP}>Cached</span>}
      </header>
      <p class="text-xs text-text-mute">{entry.tagline}</p>
      <div class="mt-1 flex flex-wrap gap-1">
        {chips.map((chip) => (
          <span key={chip} class={CHIP}>
            {chip}
          </span>
        ))}
      </div>
      <p class="mt-1 text-xs text-text-soft">{`Download ${sizeText(entry, fetchedBytes)}`}</p>
      <div class="mt-2 flex flex-wrap items-start gap-2">
        {!entry.onnx ? (
          <p class="text-xs text-text-mute">{entry.unavailableReason}</p>
        ) : resident ? (
          <button type="button" class={BUTTON} disabled={busy.value !== null} onClick={() => void unload()}>
            {busy.value === "unloading" ? "Unloading…" : "Unload"}
          </button>
        ) : (
          <LoadControl {...props} />
        )}
        {cached && entry.onnx && (
          <button type="button" class={BUTTON} disabled={busy.value !== null} onClick={() => void remove()}>
            {busy.value === "deleting" ? "Deleting…" : "Delete"}
          </button>
        )}
      </div>
    </article>
  );
}
