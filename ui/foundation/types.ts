// Mirror types of the page boot and the shell's page channels.

/** A colour theme: the value of `data-theme` and of the stored `app-theme`. */
export type Theme = "dark" | "light";

/** What the shell publishes in the top frame before any page script runs. */
export interface ZornesBoot {
  /** The stored `app-theme`, or null when none was chosen. */
  theme: Theme | null;
}

/**
 * The two channel functions the shell's top-frame script defines around the
 * per-launch secret: each posts its message with the secret and gives the
 * reply's JSON text. A large message is uploaded before it is posted;
 * `accepted` is called once the shell holds the message (at once for any
 * other). Handed out once.
 */
export interface PageChannels {
  invoke(cmd: string, args: Record<string, unknown>, accepted?: () => void): Promise<unknown>;
  core(method: string, params: Record<string, unknown>, accepted?: () => void): Promise<unknown>;
}

/** A script message handler registered with replies. */
export interface NativeMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** Reply of the `invoke` channel, as JSON text. */
export type InvokeReply = { ok: true; value: unknown } | { ok: false; error: string };

/** Error of the `core` channel. */
export interface CoreErrorData {
  code: string;
  message: string;
  /** What a caller acts on, for the few failures that carry it (a refused write's current revision). */
  data?: unknown;
}

/** Reply of the `core` channel, as JSON text. */
export type CoreReply = { ok: true; value: unknown } | { ok: false; error: CoreErrorData };

/** An event the shell pushes into the page. */
export interface ShellEvent {
  event: string;
  data: unknown;
}

/** One entry of the design token table. */
export interface DesignToken {
  name: string;
  light: string;
  dark: string;
}

declare global {
  interface Window {
    __zornesBoot?: ZornesBoot;
    /** Gives the page channels once, then is gone. */
    __zornesTakeChannels?: () => PageChannels;
    /** Takes each event the shell pushes, or the token of a large one to fetch. */
    __zornesDispatch?: (event: ShellEvent | { large: string }) => void;
    webkit?: {
      messageHandlers?: {
        invoke?: NativeMessageHandler;
        core?: NativeMessageHandler;
      };
    };
  }
}
