// The message loop of the local engine worker: one model at a time, loaded,
// asked and unloaded on the page's request. Requests are served one at a time
// in order, except "interrupt", which acts at once on the generation running.

import type { EngineChatAnswer, EngineChatRequest } from "./localEngine";
import type { TextModel } from "./onnxTextModel";

export type EngineWorkerRequest =
  | { id: number; op: "load"; repo: string; dtype: string; hub: string; cacheName: string }
  | { id: number; op: "chat"; request: EngineChatRequest; stream: boolean }
  | { id: number; op: "unload" }
  | { id: number; op: "interrupt" };

export type EngineWorkerReply =
  | { id: number; progress: number; text: string }
  | { id: number; piece: string }
  | { id: number; done: true; answer?: EngineChatAnswer }
  | { id: number; error: string };

export interface EngineWorkerScope {
  postMessage(reply: EngineWorkerReply): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export type TextModelLoader = (
  target: { repo: string; dtype: string; hub: string; cacheName: string },
  onProgress: (report: { progress: number; text: string }) => void,
) => Promise<TextModel>;

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function startEngineWorker(scope: EngineWorkerScope, loadModel: TextModelLoader): void {
  let model: TextModel | null = null;
  let queue: Promise<void> = Promise.resolve();

  async function serve(request: EngineWorkerRequest): Promise<void> {
    const id = request.id;
    try {
      switch (request.op) {
        case "load": {
          await model?.dispose();
          model = null;
          model = await loadModel(request, (report) => scope.postMessage({ id, ...report }));
          scope.postMessage({ id, done: true });
          return;
        }
        case "chat": {
          if (!model) throw new Error("The engine holds no model: not initialized.");
          const answer = await model.generate(request.request, request.stream ? (piece) => scope.postMessage({ id, piece }) : undefined);
          scope.postMessage({ id, done: true, answer });
          return;
        }
        case "unload": {
          await model?.dispose();
          model = null;
          scope.postMessage({ id, done: true });
          return;
        }
        default:
          scope.postMessage({ id, done: true });
      }
    } catch (error) {
      scope.postMessage({ id, error: describe(error) });
    }
  }

  scope.onmessage = ({ data }) => {
    const request = (typeof data === "object" && data !== null ? data : {}) as EngineWorkerRequest;
    if (typeof request.id !== "number") return;
    if (request.op === "interrupt") {
      model?.interrupt();
      scope.postMessage({ id: request.id, done: true });
      return;
    }
    queue = queue.then(() => serve(request));
  };
}
