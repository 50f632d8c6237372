// An engine for tests of the engine service: each chat streams the next
// scripted answer piece by piece (a piece may wait on a promise the test
// resolves), loads fail as scripted, and every call is recorded.

import type { EngineChatAnswer, EngineChatRequest, EngineLoadTarget, LocalEngine } from "../localEngine";

export interface ScriptedAnswer {
  pieces: string[];
  /** Waited for before the piece at `index`. */
  gate?: { index: number; until: Promise<void> };
  error?: string;
  toolCalls?: EngineChatAnswer["toolCalls"];
}

export class ScriptedEngines {
  readonly loads: string[] = [];
  readonly chats: EngineChatRequest[] = [];
  readonly calls: string[] = [];
  loadFailures: string[] = [];
  answers: ScriptedAnswer[] = [];
  /** Resolves a load in progress when set. */
  loadGate: Promise<void> | null = null;

  create = (): LocalEngine => {
    let interrupted = false;
    return {
      load: async (target: EngineLoadTarget, onProgress) => {
        this.loads.push(target.modelId);
        this.calls.push(`load ${target.modelId}`);
        onProgress({ progress: 0.5, text: "Fetching" });
        if (this.loadGate) await this.loadGate;
        const failure = this.loadFailures.shift();
        if (failure) throw new Error(failure);
        onProgress({ progress: 1, text: "Ready" });
      },
      chat: async (request, onPiece) => {
        this.chats.push(structuredClone(request));
        this.calls.push("chat");
        interrupted = false;
        const answer = this.answers.shift() ?? { pieces: ["ok"] };
        let text = "";
        for (const [index, piece] of answer.pieces.entries()) {
          if (answer.gate?.index === index) await answer.gate.until;
          if (interrupted) break;
          text += piece;
          onPiece?.(piece);
        }
        if (answer.error && !interrupted) throw new Error(answer.error);
        return {
          text,
          toolCalls: answer.toolCalls ?? [],
          usage: { prompt_tokens: 10, completion_tokens: answer.pieces.length },
          finishReason: interrupted ? "abort" : answer.toolCalls?.length ? "tool_calls" : "stop",
        };
      },
      resetChat: async () => void this.calls.push("reset"),
      interrupt: () => {
        interrupted = true;
        this.calls.push("interrupt");
      },
      unload: async () => void this.calls.push("unload"),
    };
  };
}

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}
