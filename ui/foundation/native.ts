// The one typed client for the shell's page channels: `invoke` for the shell's
// commands and facility operations ("<facility>|<operation>"), `core` for the
// core's dotted methods, and `onEvent` for events the shell pushes. It alone
// holds the channel functions the shell hands over once (they keep the
// per-launch secret to themselves), and takes them when it loads.

import type { CoreErrorData, CoreReply, InvokeReply, NativeMessageHandler, PageChannels, ShellEvent } from "./types";
import { onNextTick } from "./frameTicker";

/** Rejection text of `invoke` and message of `core` outside the desktop shell. */
export const NATIVE_UNAVAILABLE = "native channel unavailable: the page is not running inside the desktop shell";

/** Rejection text when the shell is there but handed this page no channels. */
export const CHANNELS_MISSING = "native channel unavailable: the shell handed this page no channels";

/** A failed `core` call, carrying the core's error code and message. */
export class CoreCallError extends Error implements CoreErrorData {
  override readonly name = "CoreCallError";
  constructor(
    readonly code: string,
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
  }
}

function handler(name: "invoke" | "core"): NativeMessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.[name];
}

function takeChannels(): PageChannels | undefined {
  const take = typeof window === "undefined" ? undefined : window.__zornesTakeChannels;
  return typeof take === "function" ? take() : undefined;
}

// Taken at load, before the page makes any frame.
let channels = takeChannels();

function post(name: "invoke" | "core", first: string, second: Record<string, unknown>): Promise<unknown> {
  channels ??= takeChannels();
  if (!channels) return Promise.reject(new Error(CHANNELS_MISSING));
  return name === "invoke" ? channels.invoke(first, second) : channels.core(first, second);
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Parses a channel's JSON text reply; throws on anything but an `ok` envelope. */
function parseReply(reply: unknown): { ok: boolean; value?: unknown; error?: unknown } {
  if (typeof reply !== "string") throw new Error(`malformed reply: expected JSON text, got ${typeof reply}`);
  const parsed: unknown = JSON.parse(reply);
  if (typeof parsed !== "object" || parsed === null || typeof (parsed as { ok?: unknown }).ok !== "boolean") {
    throw new Error("malformed reply: no ok field");
  }
  return parsed as { ok: boolean; value?: unknown; error?: unknown };
}

/**
 * Calls a shell command or facility operation. Resolves with the reply's value;
 * rejects with the shell's plain error text.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!handler("invoke")) throw NATIVE_UNAVAILABLE;
  let reply: InvokeReply;
  try {
    reply = parseReply(await post("invoke", cmd, args)) as InvokeReply;
  } catch (error) {
    throw `${cmd}: ${describe(error)}`;
  }
  if (reply.ok) return reply.value as T;
  throw typeof reply.error === "string" ? reply.error : JSON.stringify(reply.error);
}

/** Calls a core method. Resolves with its result; rejects with a `CoreCallError`. */
export async function core<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
  if (!handler("core")) throw new CoreCallError("unavailable", NATIVE_UNAVAILABLE);
  let reply: CoreReply;
  try {
    reply = parseReply(await post("core", method, params)) as CoreReply;
  } catch (error) {
    throw new CoreCallError("channel", `${method}: ${describe(error)}`);
  }
  if (reply.ok) return reply.value as T;
  const { code, message, data } = (reply.error ?? {}) as Partial<CoreErrorData>;
  throw new CoreCallError(String(code ?? "unknown"), String(message ?? ""), data);
}

type Listener = (data: unknown) => void;

const listeners = new Map<string, Set<Listener>>();

/** Subscribes to a shell event by name; returns the unsubscribe function. */
export function onEvent<T = unknown>(name: string, listener: (data: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const entry = listener as Listener;
  set.add(entry);
  return () => {
    set.delete(entry);
    if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
  };
}

/** Delivers one shell event to its listeners; a failing listener is logged and skipped. */
export function dispatchShellEvent({ event, data }: ShellEvent): void {
  for (const listener of [...(listeners.get(event) ?? [])]) {
    try {
      listener(data);
    } catch (error) {
      console.error(`[native] listener for ${event} failed`, error);
    }
  }
}

/** Events that come many times a second during a run; they are handed on at the next tick, in order. */
const TICKED_EVENTS = new Set(["runs.live", "runs.progress", "cost.changed", "chunked.progress"]);
let held: ShellEvent[] | null = null;

/** What the shell calls with each event: at once, unless ticked events wait, which every later event joins. */
function receiveShellEvent(message: ShellEvent): void {
  if (held) {
    held.push(message);
    return;
  }
  if (!TICKED_EVENTS.has(message.event)) return dispatchShellEvent(message);
  held = [message];
  onNextTick(() => {
    const batch = held ?? [];
    held = null;
    for (const each of batch) dispatchShellEvent(each);
  });
}

if (typeof window !== "undefined") window.__zornesDispatch = receiveShellEvent;
