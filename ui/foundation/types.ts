// Mirror types of the page boot and the shell's page channels.

/** A colour theme: the value of `data-theme` and of the stored `app-theme`. */
export type Theme = "dark" | "light";

/** What the shell injects into the top frame before any page script runs. */
export interface ZornesBoot {
  /** Per-launch secret that every channel message must carry. */
  secret: string;
  /** The stored `app-theme`, or null when none was chosen. */
  theme: Theme | null;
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
    __zornesDispatch?: (event: ShellEvent) => void;
    webkit?: {
      messageHandlers?: {
        invoke?: NativeMessageHandler;
        core?: NativeMessageHandler;
      };
    };
  }
}
