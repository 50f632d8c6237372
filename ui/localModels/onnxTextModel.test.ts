import { expect, test } from "vitest";
import { startEngineWorker, type EngineWorkerReply } from "./localEngineWorker";
import { cutAtStop, splitToolCalls, type TextModel } from "./onnxTextModel";

test.each([
  ["plain text", "just an answer", "just an answer", []],
  [
    "one call",
    'Let me look.\n<tool_call>\n{"name": "search", "arguments": {"q": "tides"}}\n</tool_call>',
    "Let me look.",
    [{ name: "search", arguments: '{"q":"tides"}' }],
  ],
  [
    "two calls, the second with text arguments",
    '<tool_call>{"name":"a","arguments":{}}</tool_call><tool_call>{"name":"b","arguments":"{\\"x\\":1}"}</tool_call>',
    "",
    [
      { name: "a", arguments: "{}" },
      { name: "b", arguments: '{"x":1}' },
    ],
  ],
  ["a block that is not JSON stays text", "<tool_call>not json</tool_call>", "<tool_call>not json</tool_call>", []],
])("tool calls in the answer: %s", (_, text, rest, calls) => {
  const split = splitToolCalls(text, () => 42);
  expect(split.text).toBe(rest);
  expect(split.toolCalls.map((call) => ({ name: call.function.name, arguments: call.function.arguments }))).toEqual(calls);
  expect(split.toolCalls.map((call) => call.id)).toEqual(calls.map((_, index) => `local-tc-${(42).toString(36)}-${index}`));
});

test.each([
  ["no stop string", "abc", ["</s>"], "abc", false],
  ["the earliest stop string wins", "one<|end|>two</s>", ["</s>", "<|end|>"], "one", true],
  ["four line feeds", "para\n\n\n\nmore", ["\n\n\n\n"], "para", true],
])("cutting at stop strings: %s", (_, text, stops, cut, stopped) => {
  expect(cutAtStop(text, stops)).toEqual({ text: cut, stopped });
});

test("the worker loop answers in order, streams pieces, interrupts at once, and reports a chat before any load", async () => {
  const replies: EngineWorkerReply[] = [];
  const scope = { postMessage: (reply: EngineWorkerReply) => replies.push(reply), onmessage: null as ((event: { data: unknown }) => void) | null };
  let interrupted = 0;
  const model: TextModel = {
    generate: async (_request, onPiece) => {
      onPiece?.("a");
      onPiece?.("b");
      return { text: "ab", toolCalls: [], usage: { prompt_tokens: 1, completion_tokens: 2 }, finishReason: "stop" };
    },
    interrupt: () => void (interrupted += 1),
    dispose: async () => {},
  };
  startEngineWorker(scope, async (_target, onProgress) => {
    onProgress({ progress: 0.5, text: "half" });
    return model;
  });
  const send = (data: unknown) => scope.onmessage!({ data });
  const request = { messages: [], temperature: 0, top_p: 1, max_tokens: 4 };
  send({ id: 1, op: "chat", request, stream: true });
  send({ id: 2, op: "load", repo: "r", dtype: "q4", hub: "h", cacheName: "c" });
  send({ id: 3, op: "chat", request, stream: true });
  send({ id: 4, op: "interrupt" });
  expect(interrupted).toBe(0);
  await new Promise((resolve) => setTimeout(resolve, 10));
  send({ id: 5, op: "interrupt" });
  expect(interrupted).toBe(1);
  replies.pop();
  expect(replies).toEqual([
    { id: 4, done: true },
    { id: 1, error: "The engine holds no model: not initialized." },
    { id: 2, progress: 0.5, text: "half" },
    { id: 2, done: true },
    { id: 3, piece: "a" },
    { id: 3, piece: "b" },
    { id: 3, done: true, answer: { text: "ab", toolCalls: [], usage: { prompt_tokens: 1, completion_tokens: 2 }, finishReason: "stop" } },
  ]);
});
