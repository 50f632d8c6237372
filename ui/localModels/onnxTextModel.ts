// A causal language model run by the ONNX engine library: the chat template
// of the model's tokenizer builds the prompt, the text streams piece by piece,
// a stop string or an interrupt ends the generation, and "<tool_call>" blocks
// of the answer (the form the native tool-calling families are trained on)
// become tool calls.

import type { ChatMessage, EngineChatAnswer, EngineChatRequest, EngineToolCall } from "./localEngine";

/** The parts of the engine library this file uses. */
export interface TextModelLibrary {
  AutoTokenizer: { from_pretrained(repo: string, options?: Record<string, unknown>): Promise<unknown> };
  AutoModelForCausalLM: { from_pretrained(repo: string, options?: Record<string, unknown>): Promise<unknown> };
  TextStreamer: new (tokenizer: unknown, options: Record<string, unknown>) => unknown;
  InterruptableStoppingCriteria: new () => { interrupt(): void; reset(): void };
}

export interface TextModel {
  generate(request: EngineChatRequest, onPiece?: (piece: string) => void): Promise<EngineChatAnswer>;
  interrupt(): void;
  dispose(): Promise<void>;
}

interface Tokenizer {
  apply_chat_template(messages: unknown[], options: Record<string, unknown>): { input_ids: { dims: number[] } } & Record<string, unknown>;
}

interface CausalModel {
  generate(options: Record<string, unknown>): Promise<{ dims: number[] }>;
  dispose(): Promise<unknown>;
}

const TOOL_CALL = /<tool_call>\s*([\s\S]*?)\s*<\/tool_call>/g;

/** The answer's text without its "<tool_call>" blocks, and the calls those blocks name. */
export function splitToolCalls(text: string, now: () => number = Date.now): { text: string; toolCalls: EngineToolCall[] } {
  const toolCalls: EngineToolCall[] = [];
  for (const match of text.matchAll(TOOL_CALL)) {
    try {
      const call = JSON.parse(match[1]!) as { name?: unknown; arguments?: unknown };
      if (typeof call.name !== "string") continue;
      const args = typeof call.arguments === "string" ? call.arguments : JSON.stringify(call.arguments ?? {});
      toolCalls.push({ id: `local-tc-${now().toString(36)}-${toolCalls.length}`, type: "function", function: { name: call.name, arguments: args } });
    } catch {
      // A block that is not JSON stays text.
    }
  }
  return { text: toolCalls.length > 0 ? text.replace(TOOL_CALL, "").trim() : text, toolCalls };
}

/** `text` cut at its first stop string. */
export function cutAtStop(text: string, stops: string[] = []): { text: string; stopped: boolean } {
  let end = -1;
  for (const stop of stops) {
    const at = text.indexOf(stop);
    if (at !== -1 && (end === -1 || at < end)) end = at;
  }
  return end === -1 ? { text, stopped: false } : { text: text.slice(0, end), stopped: true };
}

function templateMessages(messages: ChatMessage[]): unknown[] {
  return messages.map((message) => {
    const out: Record<string, unknown> = { role: message.role, content: message.content ?? "" };
    if (message.tool_calls) {
      out.tool_calls = message.tool_calls.map((call) => {
        let args: unknown = {};
        try {
          args = JSON.parse(call.function.arguments);
        } catch {
          args = {};
        }
        return { type: "function", function: { name: call.function.name, arguments: args } };
      });
    }
    if (message.tool_call_id) out.tool_call_id = message.tool_call_id;
    if (message.name) out.name = message.name;
    return out;
  });
}

export async function loadTextModel(
  lib: TextModelLibrary,
  repo: string,
  options: { dtype: string; device: string },
  onProgress: (report: { progress: number; text: string }) => void,
): Promise<TextModel> {
  const progress_callback = (data: { status?: string; file?: string; progress?: number }) => {
    if (data.status === "progress" && typeof data.progress === "number") onProgress({ progress: data.progress / 100, text: `Loading ${data.file ?? "model"}…` });
  };
  const tokenizer = (await lib.AutoTokenizer.from_pretrained(repo, { progress_callback })) as Tokenizer;
  const model = (await lib.AutoModelForCausalLM.from_pretrained(repo, { dtype: options.dtype, device: options.device, progress_callback })) as CausalModel;
  let stopping: { interrupt(): void } | null = null;
  return {
    async generate(request, onPiece) {
      const inputs = tokenizer.apply_chat_template(templateMessages(request.messages), {
        add_generation_prompt: true,
        return_dict: true,
        ...(request.tools ? { tools: request.tools } : {}),
      });
      const criteria = new lib.InterruptableStoppingCriteria();
      stopping = criteria;
      let text = "";
      let stopped = false;
      let interrupted = false;
      const streamer = new lib.TextStreamer(tokenizer, {
        skip_prompt: true,
        skip_special_tokens: true,
        callback_function: (piece: string) => {
          if (stopped) return;
          const cut = cutAtStop(text + piece, request.stop);
          const fresh = cut.text.slice(text.length);
          text = cut.text;
          if (fresh) onPiece?.(fresh);
          if (cut.stopped) {
            stopped = true;
            criteria.interrupt();
          }
        },
      });
      const originalInterrupt = criteria.interrupt.bind(criteria);
      criteria.interrupt = () => {
        interrupted = interrupted || !stopped;
        originalInterrupt();
      };
      const sampling = request.temperature > 0;
      const output = await model.generate({
        ...inputs,
        max_new_tokens: request.max_tokens,
        do_sample: sampling,
        ...(sampling ? { temperature: request.temperature, top_p: request.top_p } : {}),
        repetition_penalty: 1.1,
        streamer,
        stopping_criteria: [criteria],
      });
      stopping = null;
      const promptTokens = inputs.input_ids.dims.at(-1) ?? 0;
      const completionTokens = Math.max(0, (output.dims.at(-1) ?? promptTokens) - promptTokens);
      const split = request.tools ? splitToolCalls(text) : { text, toolCalls: [] };
      return {
        text: split.text,
        toolCalls: split.toolCalls,
        usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens },
        finishReason: split.toolCalls.length > 0 ? "tool_calls" : interrupted ? "abort" : !stopped && completionTokens >= request.max_tokens ? "length" : "stop",
      };
    },
    interrupt() {
      stopping?.interrupt();
    },
    async dispose() {
      await model.dispose();
    },
  };
}
