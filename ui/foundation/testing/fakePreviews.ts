// Test double of the core's preview documents: answers "previews.open" with a
// fresh address per document and "previews.close" as the core does, and tells
// which document a frame's address shows.

import type { PostedMessage } from "./fakeShell";

export interface FakePreviews {
  /** Address → document, for every document opened and not closed. */
  open: Map<string, string>;
  /** Addresses closed, in order. */
  closed: string[];
  /** The core's reply text to a preview method, or null for any other message. */
  reply(posted: PostedMessage): string | null;
  /** The document the frame's address shows, or null. */
  documentOf(frame: Element | null | undefined): string | null;
}

export function fakePreviews(): FakePreviews {
  const open = new Map<string, string>();
  const closed: string[] = [];
  let next = 0;
  return {
    open,
    closed,
    reply({ channel, message }) {
      if (channel !== "core") return null;
      const params = (message.params ?? {}) as Record<string, unknown>;
      if (message.method === "previews.open") {
        const url = "zornes://preview/" + String(++next).padStart(32, "0");
        open.set(url, String(params.html));
        return JSON.stringify({ ok: true, value: { url } });
      }
      if (message.method === "previews.close") {
        const url = String(params.url);
        const was = open.delete(url);
        if (was) closed.push(url);
        return JSON.stringify({ ok: true, value: { closed: was } });
      }
      return null;
    },
    documentOf(frame) {
      const url = frame?.getAttribute("src");
      return url ? (open.get(url) ?? null) : null;
    },
  };
}
