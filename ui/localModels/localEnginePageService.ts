// The page service "localEngine": the core's local dispatch reaches the engine
// service and the arbiter through it ("status", "isModelCached",
// "requestModel", "generateText", "chatCompletion", "interrupt"). Each
// generation carries the core's request id: under it the page tells the core
// "localEngine.stream" that the call started (it left the queue behind the
// engine lock), each piece (its text when the core asked for a stream, else
// that it is alive), and a reset, all before the reply; "interrupt" with that
// id drops the call while it waits or stops it while it runs. The page
// also tells the core, through "localModels.state", which model is resident
// and which can be loaded now without a download, and which ids the engine
// has records for, after the page attached and after every load, swap,
// unload and finished download.

import { PageServiceError, type PageServiceHandler } from "../code/pageServices";
import type { LocalModelArbiter, LocalModelPriority } from "./localModelArbiter";
import type { ChatMessage, EngineTool } from "./localEngine";
import { localModelName, runnableLocalModelIds } from "./localCatalogue";
import { LocalEngineError } from "./engineServiceTypes";
import type { WebllmService } from "./webllmService";
import type { WebllmCache } from "./webllmCache";

export const LOCAL_ENGINE_SERVICE = "localEngine";

type CallCore = (method: string, params: Record<string, unknown>) => Promise<unknown>;

export interface LocalEnginePageDeps {
  service: WebllmService;
  arbiter: LocalModelArbiter;
  cache: Pick<WebllmCache, "isModelCached">;
  callCore: CallCore;
}

function record(params: unknown): Record<string, unknown> {
  return typeof params === "object" && params !== null ? (params as Record<string, unknown>) : {};
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function number(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function requireModelId(params: Record<string, unknown>): string {
  const modelId = text(params.modelId);
  if (!modelId) throw new PageServiceError("engine_error", "The request names no local model.");
  return modelId;
}

const PRIORITIES: LocalModelPriority[] = ["interactive", "zorne-task", "background"];

export function notDownloadedText(modelId: string): string {
  return `Local model "${localModelName(modelId)}" is not downloaded yet. Open Settings → Local Models to download it (this is a multi-GB, one-time download).`;
}

function asServiceError(error: unknown, fallbackCode: string): PageServiceError {
  if (error instanceof PageServiceError) return error;
  if (error instanceof LocalEngineError) return new PageServiceError(error.code, error.message);
  return new PageServiceError(fallbackCode, error instanceof Error ? error.message : String(error));
}

/** Tells the core what is resident and loadable; a failing call is logged. */
export async function reportLocalModelsState(deps: Pick<LocalEnginePageDeps, "service" | "cache" | "callCore">): Promise<void> {
  const loadable: string[] = [];
  for (const id of runnableLocalModelIds()) {
    if (await deps.cache.isModelCached(id).catch(() => false)) loadable.push(id);
  }
  const residentModelId = deps.service.isModelLoaded() ? deps.service.getCurrentModel() : null;
  if (residentModelId && !loadable.includes(residentModelId)) loadable.push(residentModelId);
  try {
    await deps.callCore("localModels.state", { residentModelId, loadable, records: runnableLocalModelIds() });
  } catch (error) {
    console.error("[localEngine] telling the core the local models' state failed", error);
  }
}

/** Reports the state now and after every load and unload; returns the function that stops. */
export function startLocalModelsStateReports(deps: Pick<LocalEnginePageDeps, "service" | "cache" | "callCore">): () => void {
  void reportLocalModelsState(deps);
  return deps.service.subscribeLocalModelEvents((event) => {
    if (event.type === "loaded" || event.type === "unloaded") void reportLocalModelsState(deps);
  });
}

export function localEnginePageService(deps: LocalEnginePageDeps): PageServiceHandler {
  const { service, arbiter } = deps;
  /** The calls waiting or running, by the core's request id. */
  const calls = new Map<string, AbortController>();
  const track = async <T>(requestId: string | undefined, work: (signal: AbortSignal) => Promise<T>): Promise<T> => {
    const controller = new AbortController();
    if (requestId) calls.set(requestId, controller);
    try {
      return await work(controller.signal);
    } finally {
      if (requestId && calls.get(requestId) === controller) calls.delete(requestId);
    }
  };
  /** Sends the pieces of one call to the core's stream of `requestId`; a call without one streams nothing. */
  const streamSender = (requestId: string | undefined) => (body: Record<string, unknown>) => {
    if (!requestId) return;
    void deps.callCore("localEngine.stream", { streamId: requestId, ...body }).catch((error: unknown) => console.error("[localEngine] stream piece failed", error));
  };
  return async (raw) => {
    const params = record(raw);
    switch (params.op) {
      case "status":
        return {
          residentModelId: service.isModelLoaded() ? service.getCurrentModel() : null,
          loading: service.isInitializingModel(),
          generating: service.isGenerating(),
        };
      case "isModelCached": {
        const modelId = requireModelId(params);
        return { cached: await deps.cache.isModelCached(modelId).catch(() => false) };
      }
      case "requestModel": {
        const modelId = requireModelId(params);
        const priority = PRIORITIES.find((name) => name === params.priority) ?? "interactive";
        // The core never makes the page fetch a model: downloads start from the Local Models tab.
        const resident = service.isModelLoaded() && service.getCurrentModel() === modelId;
        if (!resident && !(await deps.cache.isModelCached(modelId).catch(() => false))) {
          throw new PageServiceError("load_failed", notDownloadedText(modelId));
        }
        try {
          await arbiter.requestModel(modelId, priority);
        } catch (error) {
          throw new PageServiceError("load_failed", asServiceError(error, "load_failed").message);
        }
        return { residentModelId: service.getCurrentModel() };
      }
      case "generateText": {
        const modelId = requireModelId(params);
        const streamId = text(params.streamId);
        const send = streamSender(text(params.requestId) ?? streamId);
        try {
          const answer = await track(text(params.requestId), (signal) =>
            service.generateText(
              text(params.prompt) ?? "",
              {
                modelId,
                ...(number(params.maxTokens) !== undefined ? { maxTokens: number(params.maxTokens)! } : {}),
                ...(number(params.temperature) !== undefined ? { temperature: number(params.temperature)! } : {}),
                ...(number(params.topP) !== undefined ? { topP: number(params.topP)! } : {}),
                ...(text(params.sessionId) ? { sessionId: text(params.sessionId)! } : {}),
                onStart: () => send({ started: true }),
                ...(streamId ? { onStreamReset: () => send({ reset: true }) } : { onActivity: () => send({ alive: true }) }),
              },
              streamId ? (piece) => send({ text: piece }) : undefined,
              signal,
            ),
          );
          return { text: answer };
        } catch (error) {
          throw asServiceError(error, "engine_error");
        }
      }
      case "chatCompletion": {
        const modelId = requireModelId(params);
        const tools = Array.isArray(params.tools) ? (params.tools as EngineTool[]) : undefined;
        const send = streamSender(text(params.requestId));
        try {
          return await track(text(params.requestId), (signal) =>
            service.chatCompletion(
              {
                modelId,
                messages: Array.isArray(params.messages) ? (params.messages as ChatMessage[]) : [],
                ...(tools ? { tools } : {}),
                ...(number(params.max_tokens) !== undefined ? { max_tokens: number(params.max_tokens)! } : {}),
                ...(number(params.temperature) !== undefined ? { temperature: number(params.temperature)! } : {}),
                onStart: () => send({ started: true }),
                onActivity: () => send({ alive: true }),
              },
              signal,
            ),
          );
        } catch (error) {
          throw asServiceError(error, "engine_error");
        }
      }
      case "interrupt": {
        // Only the named call stops: an interrupt of the engine as a whole would stop whichever call runs.
        const requestId = text(params.requestId);
        if (!requestId) throw new PageServiceError("engine_error", "An interrupt must name the call it stops.");
        calls.get(requestId)?.abort();
        return {};
      }
      default:
        throw new PageServiceError("engine_error", `The local engine has no operation "${String(params.op)}".`);
    }
  };
}
