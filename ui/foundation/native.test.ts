import { afterEach, describe, expect, test, vi } from "vitest";
import { CoreCallError, NATIVE_UNAVAILABLE, core, invoke, onEvent } from "./native";
import { TICK_MS } from "./frameTicker";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";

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
