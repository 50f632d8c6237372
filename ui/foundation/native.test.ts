import { afterEach, describe, expect, test, vi } from "vitest";
import { CoreCallError, NATIVE_UNAVAILABLE, core, invoke, onEvent } from "./native";
import { TICK_MS } from "./frameTicker";
import { installFakeShell, replyByName, serveLargeAnswers, type FakeShell } from "./testing/fakeShell";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

describe("invoke", () => {
  test("posts the secret, command and arguments and resolves with the value", async () => {
    shell = installFakeShell(() => '{"ok":true,"value":{"path":"/home/u/a.md"}}');
    await expect(invoke("dialog|save", { defaultPath: "a.md" })).resolves.toEqual({ path: "/home/u/a.md" });
    expect(shell.posted).toEqual([
      { channel: "invoke", message: { secret: "launch-secret", cmd: "dialog|save", args: { defaultPath: "a.md" } } },
    ]);
  });

  test("rejects with the shell's plain error text", async () => {
    shell = installFakeShell(() => '{"ok":false,"error":"Command nope not found"}');
    const error = await invoke("nope").catch((e: unknown) => e);
    expect(error).toBe("Command nope not found");
  });

  test("rejects with a text outside the shell", async () => {
    await expect(invoke("intro_finished")).rejects.toBe(NATIVE_UNAVAILABLE);
  });
});

describe("core", () => {
  test("resolves with the method's result", async () => {
    shell = installFakeShell(() => '{"ok":true,"value":[1,2]}');
    await expect(core("runs.list", { limit: 2 })).resolves.toEqual([1, 2]);
    expect(shell.posted[0]).toEqual({
      channel: "core",
      message: { secret: "launch-secret", method: "runs.list", params: { limit: 2 } },
    });
  });

  test("rejects with a CoreCallError carrying code and message", async () => {
    shell = installFakeShell(() => '{"ok":false,"error":{"code":"not_found","message":"no run r1"}}');
    const error = await core("runs.get", { id: "r1" }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CoreCallError);
    expect(error).toMatchObject({ code: "not_found", message: "no run r1" });
  });

  test("rejects with a CoreCallError outside the shell", async () => {
    await expect(core("runs.list")).rejects.toMatchObject({ code: "unavailable", message: NATIVE_UNAVAILABLE });
  });
});

describe("the channels", () => {
  test("are taken from the shell once, and no page script sees the secret", async () => {
    shell = installFakeShell(() => '{"ok":true,"value":null}', "secret-0123456789abcdef");
    const seen: string[] = [];
    const original = JSON.stringify;
    const spy = vi.spyOn(JSON, "stringify").mockImplementation((...args: Parameters<typeof JSON.stringify>) => {
      const text = original(...args);
      seen.push(text ?? "");
      return text;
    });
    try {
      await core("kv.get", { key: "a" });
      await invoke("intro_finished");
    } finally {
      spy.mockRestore();
    }
    expect(shell.posted.map((p) => p.message.secret)).toEqual(["secret-0123456789abcdef", "secret-0123456789abcdef"]);
    expect(seen.filter((text) => text.includes("secret-0123456789abcdef"))).toEqual([]);
    expect(window.__zornesTakeChannels).toBeUndefined();
    expect(window.__zornesBoot).toEqual({ theme: null });
  });
});

describe("onEvent", () => {
  test("delivers by name, skips a failing listener, and unsubscribes", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const offFailing = onEvent("run.finished", () => {
      throw new Error("listener broke");
    });
    const off = onEvent("run.finished", (data) => seen.push(data));
    onEvent("other", () => seen.push("wrong"));

    window.__zornesDispatch!({ event: "run.finished", data: { runId: "r1" } });
    off();
    offFailing();
    window.__zornesDispatch!({ event: "run.finished", data: { runId: "r2" } });

    expect(seen).toEqual([{ runId: "r1" }]);
    expect(error).toHaveBeenCalledTimes(1);
  });

  test("run events wait for the next tick, and an event after them keeps its place", () => {
    vi.useFakeTimers();
    try {
      const seen: string[] = [];
      const offs = ["runs.live", "runs.updated", "run.finished"].map((name) => onEvent<{ n: number }>(name, (data) => seen.push(`${name} ${data.n}`)));
      window.__zornesDispatch!({ event: "run.finished", data: { n: 1 } });
      expect(seen).toEqual(["run.finished 1"]);
      window.__zornesDispatch!({ event: "runs.live", data: { n: 2 } });
      window.__zornesDispatch!({ event: "runs.updated", data: { n: 3 } });
      window.__zornesDispatch!({ event: "runs.live", data: { n: 4 } });
      expect(seen).toEqual(["run.finished 1"]);
      vi.advanceTimersByTime(TICK_MS);
      expect(seen).toEqual(["run.finished 1", "runs.live 2", "runs.updated 3", "runs.live 4"]);
      window.__zornesDispatch!({ event: "runs.updated", data: { n: 5 } });
      expect(seen.at(-1)).toBe("runs.updated 5");
      offs.forEach((off) => off());
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("large answers and messages", () => {
  afterEach(() => vi.unstubAllGlobals());

  /** Answers `runs.get` with the token of a large answer, everything else at once. */
  function replyLargeToRunsGet(): (posted: { channel: "invoke" | "core"; message: Record<string, unknown> }) => string {
    const small = replyByName({ "kv.get": () => "small", intro_finished: () => "done" });
    return (posted) => (posted.message.method === "runs.get" ? '{"large":"token-1"}' : small(posted));
  }

  test("a large answer is fetched and resolved before the answers and events that came after it", async () => {
    let letThrough: (text: string) => void = () => {};
    serveLargeAnswers({ "token-1": new Promise<string>((resolve) => (letThrough = resolve)) });
    shell = installFakeShell(replyLargeToRunsGet());
    const seen: string[] = [];
    const off = onEvent("run.finished", () => seen.push("event"));
    const large = core("runs.get", { id: "r1" }).then((value) => seen.push(`large ${JSON.stringify(value)}`));
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    const small = core("kv.get", { key: "a" }).then((value) => seen.push(`small ${String(value)}`));
    // The small answer has come, then an event.
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.__zornesDispatch!({ event: "run.finished", data: {} });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([]);

    letThrough('{"ok":true,"value":{"id":"r1","text":"x"}}');
    await Promise.all([large, small]);
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen).toEqual(['large {"id":"r1","text":"x"}', "small small", "event"]);
    expect(fetch).toHaveBeenCalledWith("zornes://app/.channel/answer/token-1", { cache: "no-store" });
    off();
  });

  test("a large event is fetched and dispatched in its place, before the events after it", async () => {
    let letThrough: (text: string) => void = () => {};
    serveLargeAnswers({ "event-1": new Promise<string>((resolve) => (letThrough = resolve)) });
    const seen: string[] = [];
    const offs = ["runs.updated", "run.finished"].map((name) => onEvent<{ n: number }>(name, (data) => seen.push(`${name} ${data.n}`)));
    window.__zornesDispatch!({ event: "run.finished", data: { n: 1 } });
    window.__zornesDispatch!({ large: "event-1" });
    window.__zornesDispatch!({ event: "run.finished", data: { n: 3 } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(["run.finished 1"]);

    letThrough('{"event":"runs.updated","data":{"n":2}}');
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen).toEqual(["run.finished 1", "runs.updated 2", "run.finished 3"]);
    offs.forEach((off) => off());
  });

  test.each([
    ["core", () => core("runs.get", { id: "r1" }), { code: "channel", message: "runs.get: the large answer could not be fetched: Load failed" }],
    ["invoke", () => invoke("runs.get"), "runs.get: the large answer could not be fetched: Load failed"],
  ] as const)("a large answer that cannot be fetched rejects the %s call with the channel's error", async (_, call, rejection) => {
    serveLargeAnswers({});
    shell = installFakeShell(({ message }) => (message.method === "runs.get" || message.cmd === "runs.get" ? '{"large":"token-1"}' : "{}"));
    const seen: unknown[] = [];
    const off = onEvent("run.finished", (data) => seen.push(data));
    const error = await call().catch((e: unknown) => e);
    if (typeof rejection === "string") expect(error).toBe(rejection);
    else {
      expect(error).toBeInstanceOf(CoreCallError);
      expect(error).toMatchObject(rejection);
    }
    // Nothing stays held behind it.
    window.__zornesDispatch!({ event: "run.finished", data: { n: 1 } });
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }]));
    off();
  });

  test("a call after a large message is sent once the shell holds that message, in the order made", async () => {
    let accept: () => void = () => {};
    const uploaded: string[] = [];
    shell = installFakeShell(replyLargeToRunsGet(), "launch-secret", {
      over: 200,
      accept: (text) => {
        uploaded.push(text);
        return new Promise<void>((resolve) => (accept = resolve));
      },
    });
    const calls = [core("kv.get", { key: "large", text: "x".repeat(500) }), core("kv.get", { key: "after" }), invoke("intro_finished")];
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(uploaded).toHaveLength(1);
    expect(shell.posted).toEqual([]);

    accept();
    await expect(Promise.all(calls)).resolves.toEqual(["small", "small", "done"]);
    expect(shell.posted.map(({ message }) => message.key ?? message.params ?? message.cmd)).toEqual([
      { key: "large", text: "x".repeat(500) },
      { key: "after" },
      "intro_finished",
    ]);
  });

  test("a large message the shell refuses rejects its call with the channel's error, and the next call goes", async () => {
    shell = installFakeShell(replyByName({ "kv.get": () => "small" }), "launch-secret", {
      over: 200,
      accept: () => Promise.reject(new Error("the message could not be uploaded: Load failed")),
    });
    const refused = core("kv.get", { text: "x".repeat(500) }).catch((e: unknown) => e);
    const next = core("kv.get", { key: "after" });
    expect(await refused).toMatchObject({ code: "channel", message: "kv.get: the message could not be uploaded: Load failed" });
    await expect(next).resolves.toBe("small");
    expect(shell.posted.map(({ message }) => message.params)).toEqual([{ key: "after" }]);
  });
});
