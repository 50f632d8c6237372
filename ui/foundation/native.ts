// The one typed client for the shell's page channels: `invoke` for the shell's
// commands and facility operations ("<facility>|<operation>"), `core` for the
// core's dotted methods, and `onEvent` for events the shell pushes. It alone
// holds the channel functions the shell hands over once (they keep the
// per-launch secret to themselves), and takes them when it loads. Calls reach
// the shell in the order made: a call waits while a large message before it
// is being uploaded. Answers and events are handed on in the order they come:
// a large answer or event is fetched from the app's scheme, and what comes
// after it waits until it is resolved or dispatched.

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

/** Settles once every message handed to the channels so far is held by the shell; null when all are. */
let accepting: Promise<void> | null = null;

function waitFor(accepted: Promise<void>): void {
  const current: Promise<void> = accepted.then(() => {
    if (accepting === current) accepting = null;
  });
  accepting = current;
}

/** Hands the message to the channels; gives its reply and, for a message not yet held by the shell, when it is. */
function send(open: PageChannels, name: "invoke" | "core", first: string, second: Record<string, unknown>) {
  let held = false;
  let hold = () => {};
  const accepted = new Promise<void>((resolve) => (hold = resolve));
  const onAccepted = () => {
    held = true;
    hold();
  };
  const reply = name === "invoke" ? open.invoke(first, second, onAccepted) : open.core(first, second, onAccepted);
  return { reply, accepted: held ? null : accepted };
}

function post(name: "invoke" | "core", first: string, second: Record<string, unknown>): Promise<unknown> {
  channels ??= takeChannels();
  if (!channels) return Promise.reject(new Error(CHANNELS_MISSING));
  const open = channels;
  const before = accepting;
  if (!before) {
    const sent = send(open, name, first, second);
    if (sent.accepted) waitFor(sent.accepted);
    return sent.reply;
  }
  let answer: (reply: Promise<unknown>) => void = () => {};
  const reply = new Promise<unknown>((resolve) => (answer = resolve));
  waitFor(
    before.then(() => {
      try {
        const sent = send(open, name, first, second);
        answer(sent.reply);
        return sent.accepted ?? undefined;
      } catch (error) {
        answer(Promise.reject(error));
      }
    }),
  );
  return reply;
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Where the page fetches an answer or event the shell kept apart for its size, by its one-time token. */
export const LARGE_ANSWER_BASE = "zornes://app/.channel/answer/";

/** The token of a reply that stands for a large answer; null for any other reply. */
function largeToken(reply: unknown): string | null {
  if (typeof reply !== "string" || !reply.startsWith('{"large":')) return null;
  const { large } = JSON.parse(reply) as { large?: unknown };
  return typeof large === "string" ? large : null;
}

async function fetchLarge(token: string, what: "answer" | "event"): Promise<unknown> {
  try {
    const response = await fetch(LARGE_ANSWER_BASE + encodeURIComponent(token), { cache: "no-store" });
    if (!response.ok) throw new Error(`status ${response.status}`);
    return (await response.json()) as unknown;
  } catch (error) {
    throw new Error(`the large ${what} could not be fetched: ${describe(error)}`);
  }
}

/** Parses a channel's reply (its JSON text, or a fetched answer already parsed); throws on anything but an `ok` envelope. */
function parseReply(reply: unknown): { ok: boolean; value?: unknown; error?: unknown } {
  if (typeof reply !== "string" && (typeof reply !== "object" || reply === null))
    throw new Error(`malformed reply: expected JSON text, got ${typeof reply}`);
  const parsed: unknown = typeof reply === "string" ? JSON.parse(reply) : reply;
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
    reply = parseReply(await inOrder(post("invoke", cmd, args))) as InvokeReply;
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
    reply = parseReply(await inOrder(post("core", method, params))) as CoreReply;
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

/** An answer (or a large event) waiting in line: `ready` once it can be settled. */
interface HeldAnswer {
  ready: boolean;
  settle: () => void;
}

/** What waits to be handed on, in the order it came: events behind ticked ones, and everything behind a large answer. */
let held: (ShellEvent | HeldAnswer)[] | null = null;

function isAnswer(entry: ShellEvent | HeldAnswer): entry is HeldAnswer {
  return "ready" in entry;
}

/** Hands on what waits, up to an answer not yet fetched; what follows a settled answer waits until its caller ran. */
function release(): void {
  while (held && held.length > 0) {
    const first = held[0]!;
    if (!isAnswer(first)) {
      held.shift();
      dispatchShellEvent(first);
      continue;
    }
    if (!first.ready) return;
    held.shift();
    first.settle();
    const next = held[0];
    if (next && !isAnswer(next)) {
      setTimeout(release, 0);
      return;
    }
  }
  held = null;
}

/** Resolves with a call's reply once what came before it was handed on; a large answer is fetched first. */
function inOrder(sent: Promise<unknown>): Promise<unknown> {
  return sent.then(
    (reply) =>
      new Promise<unknown>((resolve, reject) => {
        const token = largeToken(reply);
        if (token === null) {
          if (held?.some(isAnswer)) held.push({ ready: true, settle: () => resolve(reply) });
          else resolve(reply);
          return;
        }
        holdFetched(token, "answer", resolve, reject);
      }),
  );
}

/** Holds the place of a large answer or event until it is fetched; then `use` gets it, or `fail` the error. */
function holdFetched(token: string, what: "answer" | "event", use: (value: unknown) => void, fail: (error: unknown) => void): void {
  const entry: HeldAnswer = { ready: false, settle: () => {} };
  (held ??= []).push(entry);
  void fetchLarge(token, what)
    .then(
      (value) => (entry.settle = () => use(value)),
      (error: unknown) => (entry.settle = () => fail(error)),
    )
    .finally(() => {
      entry.ready = true;
      release();
    });
}

/** What the shell calls with each event: at once, unless something waits, which every later event joins; a large one is fetched first. */
function receiveShellEvent(message: ShellEvent | { large: string }): void {
  if ("large" in message) {
    holdFetched(message.large, "event", (event) => dispatchShellEvent(event as ShellEvent), (error) => console.error("[native]", describe(error)));
    return;
  }
  if (held) {
    held.push(message);
    return;
  }
  if (!TICKED_EVENTS.has(message.event)) return dispatchShellEvent(message);
  held = [message];
  onNextTick(release);
}

if (typeof window !== "undefined") window.__zornesDispatch = receiveShellEvent;
