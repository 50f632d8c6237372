// The page's one set of local model pieces: the engine service over the CPU
// engine worker, the arbiter, the download manager and the journal, made when
// the page starts, with the page service the core calls.

import type { PageServiceHandler } from "../code/pageServices";
import { BackgroundDownloadManager } from "./backgroundDownloadManager";
import { LocalModelArbiter } from "./localModelArbiter";
import { localEnginePageService, reportLocalModelsState, startLocalModelsStateReports } from "./localEnginePageService";
import {
  adoptSetting,
  browserCaches,
  mirrorLocalModelSettings,
  MIRRORED_KEYS,
  publishWebllmStoragePrefix,
  sleep,
  storedSetting,
  type KeyValueStore,
} from "./localModelStorage";
import type { CacheStorageLike } from "./modelDownload";
import { webllmCache, JOURNAL_KEY, type WebllmCache } from "./webllmCache";
import { webllmService, type WebllmService } from "./webllmService";
import { createEngineWorker, WorkerEngine } from "./workerEngine";

export interface LocalModelsRuntime {
  service: WebllmService;
  arbiter: LocalModelArbiter;
  manager: BackgroundDownloadManager;
  cache: WebllmCache;
  pageService: PageServiceHandler;
  /** Starts telling the core the local models' state; call once the page services are attached. */
  startStateReports(): () => void;
}

type CallCore = (method: string, params: Record<string, unknown>) => Promise<unknown>;

let runtime: LocalModelsRuntime | null = null;

function pageKv(): KeyValueStore | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function notify(title: string, body: string): void {
  if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body });
}

/** The pieces made by `startLocalModels`, or null before. */
export function localModelsRuntime(): LocalModelsRuntime | null {
  return runtime;
}

/** Copies a setting to the core's key-value store; a failure is logged. */
function copyToCore(callCore: CallCore, key: string, value: string | null): void {
  const call = value === null ? callCore("kv.remove", { key }) : callCore("kv.set", { key, value });
  call.catch((error: unknown) => console.error(`[localModels] copying ${key} to the core failed`, error));
}

/** Settings the page has go to the core; settings only the core has come to the page. */
async function syncSettings(callCore: CallCore): Promise<void> {
  for (const key of MIRRORED_KEYS) {
    const mine = storedSetting(key);
    if (mine !== null) copyToCore(callCore, key, mine);
    else {
      const theirs = await callCore("kv.get", { key }).catch(() => null);
      if (typeof theirs === "string") adoptSetting(key, theirs);
    }
  }
  publishWebllmStoragePrefix();
}

export function startLocalModels(callCore: CallCore): LocalModelsRuntime {
  if (runtime) return runtime;
  publishWebllmStoragePrefix();
  mirrorLocalModelSettings((key, value) => copyToCore(callCore, key, value));
  void syncSettings(callCore);
  webllmCache.mirrorTo((key, value) => copyToCore(callCore, key, value));
  const service = webllmService(() => new WorkerEngine(createEngineWorker, () => browserCaches() as CacheStorageLike | null));
  const arbiter = new LocalModelArbiter({ service, now: () => Date.now(), sleep });
  const stateDeps = { service, cache: webllmCache, callCore };
  const manager = new BackgroundDownloadManager({
    service,
    cache: webllmCache,
    kv: pageKv,
    now: () => Date.now(),
    setTimer: (work, ms) => setTimeout(work, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    notify,
    onFinished: () => void reportLocalModelsState(stateDeps),
  });
  runtime = {
    service,
    arbiter,
    manager,
    cache: webllmCache,
    pageService: localEnginePageService({ service, arbiter, cache: webllmCache, callCore }),
    startStateReports: () => startLocalModelsStateReports(stateDeps),
  };
  // The core keeps the journal too; a page without its own copy takes the core's.
  if (pageKv()?.getItem(JOURNAL_KEY) == null) {
    callCore("kv.get", { key: JOURNAL_KEY })
      .then((value) => {
        if (typeof value === "string" && pageKv()?.getItem(JOURNAL_KEY) == null) pageKv()?.setItem(JOURNAL_KEY, value);
      })
      .catch(() => undefined);
  }
  return runtime;
}
