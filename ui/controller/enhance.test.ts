import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ENHANCE_TIMEOUT_MS, EnhanceRequests } from "./enhance";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const outcome = (promise: Promise<string>) => {
  const seen: { value?: string; error?: string } = {};
  promise.then((value) => (seen.value = value), (error: Error) => (seen.error = error.message));
  return seen;
};

describe("enhance requests", () => {
  test("a second request supersedes the first and still gets its full time", async () => {
    const sent: string[] = [];
    const requests = new EnhanceRequests((prompt) => (sent.push(prompt), true));
    const first = outcome(requests.request("one"));
    await vi.advanceTimersByTimeAsync(ENHANCE_TIMEOUT_MS - 5);
    const second = outcome(requests.request("two"));
    await vi.advanceTimersByTimeAsync(0);
    expect(first.error).toBe("superseded");
    expect(sent).toEqual(["one", "two"]);
    await vi.advanceTimersByTimeAsync(ENHANCE_TIMEOUT_MS - 1);
    expect(second).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(second.error).toBe("Enhance timed out.");
  });

  test("an answer, a failure and a send that did not happen", async () => {
    const requests = new EnhanceRequests(() => true);
    const answered = outcome(requests.request("p"));
    requests.succeed("better");
    const failed = outcome(requests.request("p"));
    requests.fail("model down");
    const unsent = outcome(new EnhanceRequests(() => "Channel not open.").request("p"));
    await vi.advanceTimersByTimeAsync(ENHANCE_TIMEOUT_MS * 2);
    expect([answered, failed, unsent]).toEqual([{ value: "better" }, { error: "model down" }, { error: "Channel not open." }]);
  });
});
