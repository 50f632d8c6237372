// Test double of the desktop shell's page globals: the two message handlers
// and the boot injection.

export type Channel = "invoke" | "core";

export interface PostedMessage {
  channel: Channel;
  message: Record<string, unknown>;
}

export interface FakeShell {
  posted: PostedMessage[];
  uninstall(): void;
}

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
  window.webkit = { messageHandlers: { invoke: handler("invoke"), core: handler("core") } };
  window.__zornesBoot = { secret, theme: null };
  return {
    posted,
    uninstall() {
      delete window.webkit;
      delete window.__zornesBoot;
    },
  };
}
