// Test double of the desktop shell's page globals: the two message handlers,
// the published theme and the channel functions its top-frame script hands
// over once, which post each message with the launch secret.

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

// The page's channel module keeps the first channels it takes (once per page,
// as in the shell), so they post through whichever fake is installed at the
// time of the call.
let currentSecret = "";
let taken = false;
// Taken before any test runs, as the shell's script takes it before any page script.
const stringify = JSON.stringify;

function post(channel: Channel, body: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[channel];
  if (!handler) return Promise.reject(new Error("no fake shell is installed"));
  return handler.postMessage(stringify({ secret: currentSecret, ...body }));
}

const channels: PageChannels = Object.freeze({
  invoke: (cmd: string, args: Record<string, unknown>) => post("invoke", { cmd, args }),
  core: (method: string, params: Record<string, unknown>) => post("core", { method, params }),
});

/** Installs handlers whose reply (JSON text, or a promise of it for a late answer) comes from `reply`. */
export function installFakeShell(reply: (posted: PostedMessage) => string | Promise<string>, secret = "launch-secret"): FakeShell {
  const posted: PostedMessage[] = [];
  const handler = (channel: Channel) => ({
    postMessage: async (text: string) => {
      const entry = { channel, message: JSON.parse(text) as Record<string, unknown> };
      posted.push(entry);
      return reply(entry);
    },
  });
  currentSecret = secret;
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
