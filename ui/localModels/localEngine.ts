// The operations the engine service uses of an engine that holds one model:
// load it with progress, complete a chat (streamed piece by piece or not),
// reset the chat, interrupt a generation and unload. The CPU engine of this
// build (workerEngine.ts) runs ONNX exports in a worker; a GPU engine can take
// its place behind the same operations.

import type { OnnxExport } from "./localCatalogue";

export interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string | null;
  tool_calls?: EngineToolCall[];
  tool_call_id?: string;
  name?: string;
}

export interface EngineToolCall {
  id: string;
  type: "function";
  function: { name: string; arguments: string };
}

export interface EngineTool {
  type: "function";
  function: { name: string; description?: string; parameters?: unknown };
}

export interface EngineChatRequest {
  messages: ChatMessage[];
  temperature: number;
  top_p: number;
  max_tokens: number;
  stop?: string[];
  frequency_penalty?: number;
  presence_penalty?: number;
  tools?: EngineTool[];
}

export interface EngineChatAnswer {
  text: string;
  toolCalls: EngineToolCall[];
  usage: { prompt_tokens: number; completion_tokens: number };
  finishReason: "stop" | "length" | "tool_calls" | "abort";
}

export interface EngineLoadTarget {
  modelId: string;
  onnx: OnnxExport;
  hub: string;
  /** Cache holding the model's files. */
  cacheName: string;
  /** Cache holding the hub's listings of those files. */
  listingsCacheName: string;
  /** The size the catalogue gives; a hub listing far above it is refused. */
  expectedBytes?: number;
}

export interface LocalEngine {
  load(target: EngineLoadTarget, onProgress: (report: { progress: number; text: string }) => void): Promise<void>;
  /** Streams when `onPiece` is given. */
  chat(request: EngineChatRequest, onPiece?: (piece: string) => void): Promise<EngineChatAnswer>;
  resetChat(): Promise<void>;
  interrupt(): void;
  unload(): Promise<void>;
  /** Stops a load that is still fetching files; the load then fails. */
  cancelLoad?(): void;
  /** Fetches the files `load` needs without loading them, so the model held now keeps answering meanwhile. */
  fetchFiles?(target: EngineLoadTarget, onProgress: (report: { progress: number; text: string }) => void): Promise<void>;
}

export type LocalEngineFactory = () => LocalEngine;
