// Generation on the resident local model: streamed answers with self-healing
// when a small model degenerates, short conversations kept across the calls of
// one session, non-streamed chat completions, and interruption. Every call
// runs under the engine lock. Page thread only.

import { cleanDegenerateText, looksLikeGarbage, looksRepetitive } from "./degeneration";
import type { ChatMessage, EngineChatRequest, LocalEngine } from "./localEngine";
import { describeError, DROPPED_TEXT, INTERRUPTED_TEXT, LocalEngineError, type ChatCompletionRequest, type GenerateOptions, type LocalModelEvent } from "./engineServiceTypes";

export const SYSTEM_MESSAGE = "You are a helpful, precise assistant. Answer clearly and directly.";
export const STOP_STRINGS = ["</s>", "<|endoftext|>", "<|end|>", "\n\n\n\n", "@@@@@"];
export const SELF_HEAL_LADDER: ReadonlyArray<[number, number]> = [
  [0.5, 0.9],
  [0.4, 0.85],
  [0.3, 0.85],
  [0.2, 0.8],
];
export const TRUNCATION_MARK = "…[middle truncated to fit context]…";
const CONTEXT_TOKENS = 4096;
const MAX_LOCAL_OUTPUT = 2048;
const SESSION_MESSAGES = 6;
const BAD_STATE = ["cannot call process", "cannot run decode", "when it is stop", "not initialized", "chatmodulenotinitialized"];

/** Output tokens a local generation may take: at most 2,048, so the prompt keeps at least half the window. */
export function localMaxTokens(requested: number | undefined): number {
  return Math.max(1, Math.min(requested ?? MAX_LOCAL_OUTPUT, MAX_LOCAL_OUTPUT));
}

/** The prompt cut to the window left by `maxTokens`: its head and its tail around the truncation mark. */
export function fitPrompt(prompt: string, maxTokens: number): string {
  const budget = Math.max(256, CONTEXT_TOKENS - maxTokens - 200) * 4;
  if (prompt.length <= budget) return prompt;
  const head = Math.floor(0.6 * budget);
  return `${prompt.slice(0, head)}\n\n${TRUNCATION_MARK}\n\n${prompt.slice(prompt.length - (budget - head))}`;
}

/** What generation needs of the service around it. */
export interface GenerationHost {
  /** Runs `work` under the engine lock, in arrival order. */
  runExclusive<T>(work: () => Promise<T>): Promise<T>;
  emit(event: LocalModelEvent): void;
  now(): number;
  /** The resident engine, when it holds the model the caller means. */
  requireModel(expected: string | undefined): LocalEngine;
  currentEngine(): LocalEngine | null;
  currentModelId(): string | null;
}

export class LocalGeneration {
  private generating = false;
  private lastGenerationEnd = 0;
  private cancelRequested = false;
  private needsReset = false;
  private selfHealed = false;
  private session: { id: string | null; messages: ChatMessage[] } = { id: null, messages: [] };

  constructor(private readonly host: GenerationHost) {}

  isGenerating(): boolean {
    return this.generating;
  }
  msSinceLastGeneration(): number {
    return this.lastGenerationEnd === 0 ? Number.POSITIVE_INFINITY : this.host.now() - this.lastGenerationEnd;
  }
  /** A model was made resident: it starts with a clean chat of its own. */
  modelLoaded(): void {
    this.needsReset = false;
  }

  /** Forgets the conversation kept across the calls of a session. */
  endSession(): void {
    this.session = { id: null, messages: [] };
  }

  /** A call cancelled while it waited for the lock never reaches the engine. */
  private static dropIfCancelled(signal: AbortSignal | undefined): void {
    if (signal?.aborted) throw new LocalEngineError("cancelled", DROPPED_TEXT);
  }

  /** Streams the answer to `prompt` to `onToken`; a small model that degenerates is reset and asked again, more soberly. */
  generateText(prompt: string, options: GenerateOptions = {}, onToken?: (piece: string) => void, signal?: AbortSignal): Promise<string> {
    return this.host.runExclusive(async () => {
      LocalGeneration.dropIfCancelled(signal);
      const engine = this.host.requireModel(options.modelId);
      options.onStart?.();
      this.generating = true;
      this.cancelRequested = false;
      this.selfHealed = false;
      try {
        if (this.needsReset) {
          await engine.resetChat();
          this.needsReset = false;
        }
        const maxTokens = localMaxTokens(options.maxTokens);
        const fitted = fitPrompt(prompt, maxTokens);
        if (!(options.sessionId && this.session.id === options.sessionId)) {
          await engine.resetChat();
          this.session = { id: options.sessionId ?? null, messages: [] };
        }
        const text = await this.attempt(engine, 0, fitted, { ...options, maxTokens }, onToken, signal);
        const cancelled = this.cancelRequested || signal?.aborted === true;
        if (this.session.id && !this.selfHealed && !cancelled) {
          this.session.messages.push({ role: "user", content: fitted }, { role: "assistant", content: text });
          this.session.messages = this.session.messages.slice(-SESSION_MESSAGES);
        } else {
          this.endSession();
        }
        return text;
      } finally {
        this.generating = false;
        this.lastGenerationEnd = this.host.now();
      }
    });
  }

  private async selfHeal(engine: LocalEngine, attempt: number, prompt: string, options: GenerateOptions & { maxTokens: number }, onToken?: (piece: string) => void, signal?: AbortSignal) {
    this.selfHealed = true;
    this.endSession();
    await engine.resetChat();
    options.onStreamReset?.();
    return this.attempt(engine, attempt + 1, prompt, options, onToken, signal);
  }

  private async attempt(
    engine: LocalEngine,
    attempt: number,
    prompt: string,
    options: GenerateOptions & { maxTokens: number },
    onToken?: (piece: string) => void,
    signal?: AbortSignal,
  ): Promise<string> {
    const [temperature, topP] = attempt === 0 ? [options.temperature ?? 0.6, options.topP ?? 0.9] : SELF_HEAL_LADDER[attempt - 1]!;
    const request: EngineChatRequest = {
      messages: [{ role: "system", content: SYSTEM_MESSAGE }, ...this.session.messages, { role: "user", content: prompt }],
      temperature,
      top_p: topP,
      max_tokens: Math.max(512, options.maxTokens),
      stop: STOP_STRINGS,
      ...(options.frequencyPenalty !== undefined ? { frequency_penalty: options.frequencyPenalty } : {}),
      ...(options.presencePenalty !== undefined ? { presence_penalty: options.presencePenalty } : {}),
    };
    const modelId = this.host.currentModelId() ?? "";
    let text = "";
    const window: string[] = [];
    let pieces = 0;
    let checkedEarly = false;
    let degenerate = false;
    let stoppedReading = false;
    const cancelled = () => this.cancelRequested || signal?.aborted === true;
    // This call's own cancel stops the engine at once, even before its first piece.
    const onAbort = () => {
      if (stoppedReading) return;
      stoppedReading = true;
      if (!this.cancelRequested) engine.interrupt();
    };
    const onPiece = (piece: string) => {
      if (stoppedReading) return;
      options.onActivity?.();
      if (cancelled()) {
        onAbort();
        return;
      }
      if (!piece) return;
      text += piece;
      window.push(piece);
      if (window.length > 80) window.shift();
      pieces += 1;
      if (!checkedEarly && text.length >= 40) {
        checkedEarly = true;
        degenerate = looksLikeGarbage(text);
      } else if (text.length > 60 && pieces % 15 === 0) {
        degenerate = looksLikeGarbage(text.slice(-500)) || looksRepetitive(window);
      }
      if (degenerate) {
        stoppedReading = true;
        engine.interrupt();
        return;
      }
      onToken?.(piece);
    };
    signal?.addEventListener("abort", onAbort);
    try {
      await engine.chat(request, onPiece);
    } catch (error) {
      if (cancelled()) return this.cutShort(text, modelId, signal);
      const message = describeError(error);
      const lower = message.toLowerCase();
      const lost = lower.includes("device") && lower.includes("lost");
      if (!lost && BAD_STATE.some((mark) => lower.includes(mark)) && attempt < 4) {
        return this.selfHeal(engine, attempt, prompt, options, onToken, signal);
      }
      this.host.emit({ type: "generation_error", modelId, message });
      throw new LocalEngineError(
        "engine_error",
        lost ? "The GPU device was lost during generation. The model will reload on your next message." : `Local model generation failed: ${message}`,
        { partialText: text, modelId },
      );
    } finally {
      signal?.removeEventListener("abort", onAbort);
    }
    if (cancelled()) return this.cutShort(text, modelId, signal);
    if (!degenerate && text.length > 60 && looksLikeGarbage(text)) degenerate = true;
    if (!degenerate) return text;
    this.host.emit({ type: "corruption_detected", modelId });
    if (attempt < 4) return this.selfHeal(engine, attempt, prompt, options, onToken, signal);
    const cleaned = cleanDegenerateText(text);
    if (onToken) {
      options.onStreamReset?.();
      onToken(cleaned);
    }
    return cleaned;
  }

  /** The text of a call that stopped early: the caller's own cancel takes it; an interruption from elsewhere fails the call. */
  private cutShort(text: string, modelId: string, signal: AbortSignal | undefined): string {
    if (signal?.aborted) return text;
    throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { partialText: text, modelId });
  }

  /** The engine's non-streamed answer as an OpenAI chat completion body. */
  chatCompletion(request: ChatCompletionRequest, signal?: AbortSignal): Promise<Record<string, unknown>> {
    return this.host.runExclusive(async () => {
      LocalGeneration.dropIfCancelled(signal);
      const engine = this.host.requireModel(request.modelId);
      const model = this.host.currentModelId()!;
      request.onStart?.();
      this.generating = true;
      this.cancelRequested = false;
      const onAbort = () => engine.interrupt();
      signal?.addEventListener("abort", onAbort);
      try {
        let answer;
        try {
          answer = await engine.chat(
            {
              messages: request.messages,
              temperature: request.temperature ?? 0.7,
              top_p: request.top_p ?? 0.9,
              max_tokens: localMaxTokens(request.max_tokens ?? 1024),
              ...(request.tools && request.tools.length > 0 ? { tools: request.tools } : {}),
            },
            request.onActivity ? () => request.onActivity!() : undefined,
          );
        } catch (error) {
          if (this.cancelRequested && !signal?.aborted) throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { modelId: model });
          this.host.emit({ type: "generation_error", modelId: model, message: describeError(error) });
          throw new LocalEngineError("engine_error", `Local model generation failed: ${describeError(error)}`, { modelId: model });
        }
        // An answer cut off by a swap is no answer; the caller's own cancel is its own business.
        if (this.cancelRequested && !signal?.aborted) throw new LocalEngineError("interrupted", INTERRUPTED_TEXT, { partialText: answer.text, modelId: model });
        const message: Record<string, unknown> = { role: "assistant", content: answer.toolCalls.length > 0 && answer.text === "" ? null : answer.text };
        if (answer.toolCalls.length > 0) message.tool_calls = answer.toolCalls;
        return {
          object: "chat.completion",
          model,
          choices: [{ index: 0, message, finish_reason: answer.finishReason }],
          usage: answer.usage,
        };
      } finally {
        signal?.removeEventListener("abort", onAbort);
        this.generating = false;
        this.lastGenerationEnd = this.host.now();
      }
    });
  }

  /** Stops the generation in flight; the next call starts with a clean chat. */
  async interruptGeneration(): Promise<void> {
    this.cancelRequested = true;
    this.needsReset = true;
    this.endSession();
    try {
      this.host.currentEngine()?.interrupt();
    } catch (error) {
      console.error("[webllmService] interruptGenerate threw", error);
    }
  }
}
