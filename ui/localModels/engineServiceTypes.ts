// What the local engine service shares with its callers: progress reports,
// events, the options of a generation, and its failures with their texts.
// Page thread only.

import type { ChatMessage, EngineTool, LocalEngineFactory } from "./localEngine";
import type { LocalLoadErrorInfo, WebllmCache } from "./webllmCache";
import { DOWNLOAD_CANCELLED } from "./modelDownload";

export interface LocalModelProgress {
  modelId: string;
  status: "ready" | "downloading" | "loading" | "error";
  progress: number;
  text: string;
  cached: boolean;
  downloadedBytes?: number;
  totalBytes?: number;
  downloadSpeed?: string;
  estimatedTimeRemaining?: number;
  loadStartTime?: number;
  statusMessage?: string;
}

export type LocalModelEventType = "loaded" | "unloaded" | "progress_stalled" | "corruption_detected" | "generation_error" | "restore_failed";

export interface LocalModelEvent {
  type: LocalModelEventType;
  modelId: string;
  message?: string;
}

export interface GenerateOptions {
  maxTokens?: number;
  temperature?: number;
  topP?: number;
  frequencyPenalty?: number;
  presencePenalty?: number;
  sessionId?: string;
  /** The model the caller means; a different resident model fails with "wrong_model". */
  modelId?: string;
  onStreamReset?: () => void;
  /** The call left the queue behind the engine lock and starts generating. */
  onStart?: () => void;
  /** The engine produced a piece (sent to `onToken` or not). */
  onActivity?: () => void;
}

export interface ChatCompletionRequest {
  modelId?: string;
  messages: ChatMessage[];
  tools?: EngineTool[];
  max_tokens?: number;
  temperature?: number;
  top_p?: number;
  onStart?: () => void;
  onActivity?: () => void;
}

/** A failure of the engine service with the code the core reads ("not_loaded", "wrong_model", "load_failed", "engine_error", "interrupted"). */
export class LocalEngineError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly details: { partialText?: string; modelId?: string; loadError?: LocalLoadErrorInfo } = {},
  ) {
    super(message);
  }
}

export interface WebllmServiceDeps {
  createEngine: LocalEngineFactory;
  cache: WebllmCache;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  scope: { WebAssembly?: unknown; Worker?: unknown };
  hub: () => string;
  prefix: () => string;
  /** The ids the model registry lists as local (the core's catalogue). */
  registryIds: () => Promise<string[]>;
}

export const CANCELLED_TEXT = DOWNLOAD_CANCELLED;
export const NOT_LOADED_TEXT = "No local model is loaded. Load a model before generating.";
export const DROPPED_TEXT = "The local call was cancelled before it started.";
/** A call stopped by someone else than its caller (a swap to another model): its cut text is no answer. */
export const INTERRUPTED_TEXT = "The local model's generation was interrupted before it finished: the engine was taken for another model. Send the message again.";

/** The message of a thrown value, whatever was thrown. */
export function describeError(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
