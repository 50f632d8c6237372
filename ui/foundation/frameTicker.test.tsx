import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { foldedTask } from "./foldedTask";
import { atNextTick, TICK_MS } from "./frameTicker";
import { TickSpinner } from "./TickSpinner";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("a reply is handed on at the tick after it came, not before", async () => {
  let answer!: (value: string) => void;
  let got: string | null = null;
  void atNextTick(new Promise<string>((resolve) => (answer = resolve))).then((value) => (got = value));
  await vi.advanceTimersByTimeAsync(TICK_MS * 2);
  expect(got).toBeNull(); // no reply yet: the ticks before it do not count
  answer("cost");
  await vi.advanceTimersByTimeAsync(1);
  expect(got).toBeNull();
  await vi.advanceTimersByTimeAsync(TICK_MS);
  expect(got).toBe("cost");
});

test("calls made while a folded task runs fold into one more run; a failing run frees the key", async () => {
  const key = {};
  const started: number[] = [];
  let finish: Array<() => void> = [];
  let fail = false;
  const task = foldedTask(async (_: object) => {
    started.push(started.length + 1);
    await new Promise<void>((resolve, reject) => finish.push(() => (fail ? reject(new Error("read failed")) : resolve())));
  });
  const first = task(key);
  void task(key);
  void task(key);
  expect(started).toEqual([1]);
  finish.shift()!();
  await vi.advanceTimersByTimeAsync(0);
  expect(started).toEqual([1, 2]); // three calls, two runs
  finish.shift()!();
  await first;
  fail = true;
  const failing = task(key);
  finish.shift()!();
  await expect(failing).rejects.toThrow("read failed");
  fail = false;
  void task(key);
  expect(started).toEqual([1, 2, 3, 4]);
  finish = [];
});

test("the spinner turns an eighth at each tick and stops when it goes", async () => {
  const root = document.createElement("div");
  await act(() => render(<TickSpinner class="h-3 w-3" title="Executing" />, root));
  const spinner = root.querySelector<HTMLElement>("[data-spinner]")!;
  expect(spinner.title).toBe("Executing");
  await act(() => void vi.advanceTimersByTime(TICK_MS));
  expect(spinner.style.transform).toBe("rotate(45deg)");
  await act(() => void vi.advanceTimersByTime(TICK_MS * 7));
  expect(spinner.style.transform).toBe("rotate(0deg)");
  await act(() => render(null, root));
  expect(vi.getTimerCount()).toBe(0);
});
