// Reading and writing the remote's messages. Everything that arrives is
// untrusted: a text that is not JSON, a type the page does not know or a field
// of the wrong kind is dropped or read as absent, never thrown. A message the
// page sends travels in chunks when it passes one frame, and is refused on the
// phone when it passes what the desktop joins.

import { byteLength, frameText, MAX_MESSAGE_BYTES } from "./chunks";
import type { DesktopMessage, RunState, SignalMessage } from "./types";

/** A STUN host as the desktop names it: a host name or an IPv4 address, no port. */
const STUN_HOST = /^[a-z0-9](?:[a-z0-9.-]{0,251}[a-z0-9])?$/;

/** The channel the desktop creates. */
export const CHANNEL_LABEL = "zorne-remote";

function parseObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== "string") return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const textOr = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);
const countOr0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** A "run-state" message's fields, with absent or malformed counts read as 0. */
export function readRunState(message: Record<string, unknown>): RunState {
  return {
    runId: textOr(message.runId, ""),
    status: textOr(message.status, ""),
    done: countOr0(message.done),
    total: countOr0(message.total),
  };
}

/** A data-channel message the page acts on, or null for anything else. */
export function parseDesktopMessage(text: unknown): DesktopMessage | null {
  const message = parseObject(text);
  if (!message) return null;
  switch (message.type) {
    case "chunk":
      return { type: "chunk", id: message.id, index: message.index, count: message.count, data: message.data };
    case "ping":
      return { type: "ping", at: typeof message.at === "number" && Number.isFinite(message.at) ? message.at : undefined };
    case "run-state":
      return { type: "run-state", run: readRunState(message) };
    case "ack":
    case "error":
      return { type: message.type, text: typeof message.text === "string" && message.text ? message.text : undefined };
    case "enhanced":
      return { type: "enhanced", enhanced: textOr(message.enhanced, "") };
    default:
      return null;
  }
}

/** A relay message the page acts on, or null for anything else (greetings and answers of others too). */
export function parseSignal(text: unknown): SignalMessage | null {
  const message = parseObject(text);
  if (!message) return null;
  if (message.type === "offer" && message.sdp !== null && typeof message.sdp === "object") {
    const sdp = message.sdp as Record<string, unknown>;
    if (sdp.type !== "offer" || typeof sdp.sdp !== "string") return null;
    const stunHost = typeof message.stunHost === "string" && STUN_HOST.test(message.stunHost) ? message.stunHost : undefined;
    return { type: "offer", sdp: { type: "offer", sdp: sdp.sdp }, stunHost };
  }
  if (message.type === "hello" && message.role === "host") return { type: "host-hello" };
  if (message.type === "ice" && message.candidate !== null && typeof message.candidate === "object") {
    return { type: "ice", candidate: message.candidate as RTCIceCandidateInit };
  }
  return null;
}

/** The channel frames of a message (chunked under `chunkId` when it passes one frame), or why it cannot be sent. */
export function encodeMessage(message: object, chunkId: string): { ok: true; frames: string[] } | { ok: false; error: string } {
  const text = JSON.stringify(message);
  const size = byteLength(text);
  if (size > MAX_MESSAGE_BYTES) return { ok: false, error: tooLargeText(size) };
  return { ok: true, frames: frameText(text, chunkId) };
}

/** The phone's own refusal of a message that does not fit the link. */
export function tooLargeText(size: number): string {
  return `Too long to send: ${Math.ceil(size / 1024)} KB, the phone link carries at most ${MAX_MESSAGE_BYTES / 1024} KB.`;
}
