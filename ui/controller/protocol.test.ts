import { describe, expect, test } from "vitest";
import { byteLength, CHUNK_PIECE_BYTES, MAX_FRAME_BYTES, MAX_MESSAGE_BYTES } from "./chunks";
import { encodeMessage, parseDesktopMessage, parseSignal } from "./protocol";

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
    expect(parseDesktopMessage('{"type":"ping","at":17}')).toEqual({ type: "ping", at: 17 });
    expect(parseDesktopMessage('{"type":"ping","at":"soon"}')).toEqual({ type: "ping", at: undefined });
  });

  test("signals: offers need an offer description, candidates an object", () => {
    expect(parseSignal('{"type":"offer","sdp":{"type":"offer","sdp":"v=0"}}')).toEqual({ type: "offer", sdp: { type: "offer", sdp: "v=0" } });
    // The STUN server the desktop names is taken only when it is a bare host.
    const offerWith = (stunHost: unknown) => parseSignal(JSON.stringify({ type: "offer", sdp: { type: "offer", sdp: "v=0" }, stunHost }));
    expect(offerWith("stun.example.net")).toEqual({ type: "offer", sdp: { type: "offer", sdp: "v=0" }, stunHost: "stun.example.net" });
    for (const bad of ["evil.example:80/x", "a b", "stun:x", "", 5, "-x"]) expect(offerWith(bad)).toEqual({ type: "offer", sdp: { type: "offer", sdp: "v=0" } });
    expect(parseSignal('{"type":"offer","sdp":"v=0"}')).toBeNull();
    expect(parseSignal('{"type":"offer","sdp":{"type":"answer","sdp":"v=0"}}')).toBeNull();
    expect(parseSignal('{"type":"ice","candidate":{"candidate":"c","sdpMid":"0"}}')).toEqual({ type: "ice", candidate: { candidate: "c", sdpMid: "0" } });
    expect(parseSignal('{"type":"ice","candidate":null}')).toBeNull();
    expect(parseSignal('{"type":"hello","role":"host"}')).toEqual({ type: "host-hello" });
    expect(parseSignal('{"type":"hello","role":"phone"}')).toBeNull();
    expect(parseSignal('{"type":"answer","sdp":{"type":"answer","sdp":"v=0"}}')).toBeNull();
  });
});

describe("messages to the desktop", () => {
  test("a message that fits one frame is sent whole; a larger one as chunks that join to it", () => {
    const small = encodeMessage({ type: "submit-prompt", prompt: "hi" }, "p1");
    expect(small).toEqual({ ok: true, frames: ['{"type":"submit-prompt","prompt":"hi"}'] });

    const prompt = "é🍞x".repeat(20_000); // two-, four- and one-byte characters: 140,000 bytes
    const large = encodeMessage({ type: "submit-prompt", prompt }, "p2");
    if (!large.ok) throw new Error(large.error);
    const chunks = large.frames.map((frame) => JSON.parse(frame));
    expect(chunks.length).toBeGreaterThan(1);
    expect(large.frames.every((frame) => byteLength(frame) <= MAX_FRAME_BYTES)).toBe(true);
    expect(chunks.map((chunk) => [chunk.type, chunk.id, chunk.index, chunk.count])).toEqual(
      chunks.map((_, index) => ["chunk", "p2", index, chunks.length]),
    );
    expect(chunks.every((chunk) => byteLength(chunk.data) <= CHUNK_PIECE_BYTES && !/[\uD800-\uDBFF]$/.test(chunk.data))).toBe(true);
    expect(JSON.parse(chunks.map((chunk) => chunk.data).join(""))).toEqual({ type: "submit-prompt", prompt });
  });

  test("past what the desktop joins, a message is refused with its size; a 1 MB prompt too", () => {
    const overhead = byteLength(JSON.stringify({ type: "submit-prompt", prompt: "" }));
    expect(encodeMessage({ type: "submit-prompt", prompt: "a".repeat(MAX_MESSAGE_BYTES - overhead) }, "p").ok).toBe(true);
    expect(encodeMessage({ type: "submit-prompt", prompt: "a".repeat(MAX_MESSAGE_BYTES - overhead + 1) }, "p").ok).toBe(false);
    expect(encodeMessage({ type: "submit-prompt", prompt: "x".repeat(1024 * 1024) }, "p")).toEqual({
      ok: false,
      error: "Too long to send: 1025 KB, the phone link carries at most 256 KB.",
    });
  });
});
