import { describe, expect, test } from "vitest";
import { encodeMessage, MAX_MESSAGE_BYTES, parseDesktopMessage, parseSignal } from "./protocol";

describe("messages from the desktop", () => {
  test.each([
    ["not JSON", "{oops"],
    ["an array", "[1,2]"],
    ["a number", "42"],
    ["null", "null"],
    ["no type", '{"text":"x"}'],
    ["an unknown type", '{"type":"launch-missiles"}'],
    ["mission progress", '{"type":"mission-progress","missionId":"m"}'],
    ["a binary payload", new ArrayBuffer(8)],
    ["an oversized text", `{"type":"ack","text":"${"x".repeat(200_000)}`],
  ])("%s is dropped", (_label, data) => {
    expect(parseDesktopMessage(data)).toBeNull();
  });

  test("fields of the wrong kind read as absent", () => {
    expect(parseDesktopMessage('{"type":"run-state","runId":7,"status":null,"done":"3","total":1e999}')).toEqual({
      type: "run-state",
      run: { runId: "", status: "", done: 0, total: 0 },
    });
    expect(parseDesktopMessage('{"type":"ack","text":{"a":1}}')).toEqual({ type: "ack", text: undefined });
    expect(parseDesktopMessage('{"type":"error","text":""}')).toEqual({ type: "error", text: undefined });
    expect(parseDesktopMessage('{"type":"enhanced"}')).toEqual({ type: "enhanced", enhanced: "" });
  });

  test("signals: offers need an offer description, candidates an object", () => {
    expect(parseSignal('{"type":"offer","sdp":{"type":"offer","sdp":"v=0"}}')).toEqual({ type: "offer", sdp: { type: "offer", sdp: "v=0" } });
    expect(parseSignal('{"type":"offer","sdp":"v=0"}')).toBeNull();
    expect(parseSignal('{"type":"offer","sdp":{"type":"answer","sdp":"v=0"}}')).toBeNull();
    expect(parseSignal('{"type":"ice","candidate":{"candidate":"c","sdpMid":"0"}}')).toEqual({ type: "ice", candidate: { candidate: "c", sdpMid: "0" } });
    expect(parseSignal('{"type":"ice","candidate":null}')).toBeNull();
    expect(parseSignal('{"type":"hello","role":"host"}')).toBeNull();
    expect(parseSignal('{"type":"answer","sdp":{"type":"answer","sdp":"v=0"}}')).toBeNull();
  });
});

describe("messages to the desktop", () => {
  test("a message fits while its UTF-8 bytes stay within the channel's limit", () => {
    const overhead = JSON.stringify({ type: "submit-prompt", prompt: "" }).length;
    expect(encodeMessage({ type: "submit-prompt", prompt: "a".repeat(MAX_MESSAGE_BYTES - overhead) }).ok).toBe(true);
    expect(encodeMessage({ type: "submit-prompt", prompt: "a".repeat(MAX_MESSAGE_BYTES - overhead + 1) }).ok).toBe(false);
    // "é" is two bytes: half as many characters fill the message.
    expect(encodeMessage({ type: "submit-prompt", prompt: "é".repeat((MAX_MESSAGE_BYTES - overhead) / 2 + 1) }).ok).toBe(false);
  });

  test("a 1 MB prompt is refused with its size", () => {
    const refused = encodeMessage({ type: "submit-prompt", prompt: "x".repeat(1024 * 1024) });
    expect(refused).toEqual({ ok: false, error: "Too long to send: 1025 KB, the phone link carries at most 64 KB." });
  });
});
