// Test double of the desktop shell's page globals: the two message handlers,
// the published theme and the channel functions its top-frame script hands
// over once, which post each message with the launch secret (a message over
// the upload size once the test lets the shell accept it); and the app
// scheme's large answers, served to the page's fetch.

import { vi } from "vitest";
import { LARGE_ANSWER_BASE } from "../native";
import type { PageChannels } from "../types";

export type Channel = "invoke" | "core";

export interface PostedMessage {
  channel: Channel;
  message: Record<string, unknown>;
}

export interface FakeShell {
  posted: PostedMessage[];
  uninstall(): void;
}

/** Messages longer than `over` are uploaded first; the shell holds one once `accept` settles (a rejection fails it). */
export interface FakeUploads {
  over: number;
  accept: (text: string) => Promise<void>;
}

// The page's channel module keeps the first channels it takes (once per page,
// as in the shell), so they post through whichever fake is installed at the
// time of the call.
let currentSecret = "";
let currentUploads: FakeUploads | undefined;
let taken = false;
// Taken before any test runs, as the shell's script takes it before any page script.
const stringify = JSON.stringify;

function post(channel: Channel, text: string): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[channel];
  if (!handler) return Promise.reject(new Error("no fake shell is installed"));
  return handler.postMessage(text);
}

function send(channel: Channel, body: Record<string, unknown>, accepted = () => {}): Promise<unknown> {
  const text = stringify({ secret: currentSecret, ...body });
  const uploads = currentUploads;
  if (!uploads || text.length <= uploads.over) {
    const reply = post(channel, text);
    accepted();
    return reply;
  }
  return uploads.accept(text).then(
    () => {
      const reply = post(channel, text);
      accepted();
      return reply;
    },
    (error: unknown) => {
      accepted();
      throw error;
    },
  );
}

const channels: PageChannels = Object.freeze({
  invoke: (cmd: string, args: Record<string, unknown>, accepted?: () => void) => send("invoke", { cmd, args }, accepted),
  core: (method: string, params: Record<string, unknown>, accepted?: () => void) => send("core", { method, params }, accepted),
});

/** Installs handlers whose reply (JSON text, or a promise of it for a late answer) comes from `reply`. */
export function installFakeShell(
  reply: (posted: PostedMessage) => string | Promise<string>,
  secret = "launch-secret",
  uploads?: FakeUploads,
): FakeShell {
  const posted: PostedMessage[] = [];
  const handler = (channel: Channel) => ({
    postMessage: async (text: string) => {
      const entry = { channel, message: JSON.parse(text) as Record<string, unknown> };
      posted.push(entry);
      return reply(entry);
    },
  });
  currentSecret = secret;
  currentUploads = uploads;
  window.webkit = { messageHandlers: { invoke: handler("invoke"), core: handler("core") } };
  window.__zornesBoot = { theme: null };
  if (!taken)
    Object.defineProperty(window, "__zornesTakeChannels", {
      configurable: true,
      value: () => {
        delete window.__zornesTakeChannels;
        taken = true;
        return channels;
      },
    });
  return {
    posted,
    uninstall() {
      currentUploads = undefined;
      delete window.webkit;
      delete window.__zornesBoot;
      delete window.__zornesTakeChannels;
    },
  };
}

/** A reply that answers a core method or a shell command by its name from `answers`, "not found" otherwise. */
export function replyByName(answers: Record<string, (args: Record<string, unknown>) => unknown>): (posted: PostedMessage) => string {
  return ({ channel, message }) => {
    const name = (channel === "core" ? message.method : message.cmd) as string;
    const answer = answers[name];
    if (!answer) return JSON.stringify({ ok: false, error: channel === "core" ? { code: "not_found", message: name } : name + " not found" });
    return JSON.stringify({ ok: true, value: answer((message.params ?? message.args) as Record<string, unknown>) ?? null });
  };
}

/**
 * Serves the large answers the app's scheme keeps, each fetched once: `answers` maps a token to the
 * answer's JSON text, or to a promise of it for one the test lets through later; any other address fails.
 */
export function serveLargeAnswers(answers: Record<string, string | Promise<string>>): void {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (address: string) => {
      const token = address.startsWith(LARGE_ANSWER_BASE) ? decodeURIComponent(address.slice(LARGE_ANSWER_BASE.length)) : "";
      const answer = answers[token];
      if (answer === undefined) throw new TypeError("Load failed");
      delete answers[token];
      return new Response(await answer, { status: 200, headers: { "Content-Type": "application/json" } });
    }),
  );
}
