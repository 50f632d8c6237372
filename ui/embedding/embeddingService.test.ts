import { expect, test, vi } from "vitest";
import { PageServiceError } from "../code/pageServices";
import { embeddingPageService, WORKER_FAILED, type EmbeddingWorkerPort } from "./embeddingService";
import type { EmbeddingRequest } from "./embeddingWorker";

class FakeWorker implements EmbeddingWorkerPort {
  posted: EmbeddingRequest[] = [];
  terminated = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message?: string }) => void) | null = null;
  onmessageerror: ((event: unknown) => void) | null = null;
  postMessage(request: EmbeddingRequest) {
    this.posted.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage!({ data });
  }
}

function floatsOf(base64: string): number[] {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return [...new Float32Array(bytes.buffer)];
}

function service() {
  const workers: FakeWorker[] = [];
  const handler = embeddingPageService(() => {
    const made = new FakeWorker();
    workers.push(made);
    return made;
  });
  return { workers, handler };
}

test("texts go to one worker made on first use; vectors come back as Base64 floats and errors as the model's", async () => {
  const { workers, handler } = service();
  expect(workers).toHaveLength(0);
  const first = handler({ texts: ["alpha", "beta"] });
  const second = handler({ texts: [] });
  expect(workers).toHaveLength(1);
  expect(workers[0]!.posted).toEqual([
    { id: 1, texts: ["alpha", "beta"] },
    { id: 2, texts: [] },
  ]);
  workers[0]!.reply({ id: 99, vectors: [] }); // no one waits for it
  workers[0]!.reply({ id: 2, error: "Could not fetch the model." });
  workers[0]!.reply({ id: 1, vectors: [[0.5, -0.25], [1, 0]] });
  const answer = (await first) as { vectors: string[] };
  expect(answer.vectors.map(floatsOf)).toEqual([[0.5, -0.25], [1, 0]]);
  await expect(second).resolves.toEqual({ error: "Could not fetch the model." });
  expect(workers[0]!.terminated).toBe(false);
});

test.each([
  ["the worker fails", (w: FakeWorker) => w.onerror!({ message: "script error" }), "script error"],
  ["an unreadable message", (w: FakeWorker) => w.reply({ id: "1", vectors: 3 }), "The embedding worker sent a message that cannot be read."],
  ["a message that cannot be deserialised", (w: FakeWorker) => w.onmessageerror!({}), "The embedding worker sent a message that cannot be read."],
])("%s: every waiting request fails as worker_failed, the worker ends and the next request makes a new one", async (_, failure, message) => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { workers, handler } = service();
  const waiting = [handler({ texts: ["a"] }), handler({ texts: [] })];
  failure(workers[0]!);
  for (const request of waiting) {
    const error = await request.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PageServiceError);
    expect(error).toMatchObject({ code: WORKER_FAILED, message });
  }
  expect(workers[0]!.terminated).toBe(true);
  const next = handler({ texts: ["b"] });
  expect(workers).toHaveLength(2);
  workers[1]!.reply({ id: workers[1]!.posted[0]!.id, vectors: [[1]] });
  await expect(next).resolves.toEqual({ vectors: [expect.any(String)] });
});

test("a page that cannot make workers answers worker_failed", async () => {
  const handler = embeddingPageService(() => {
    throw new Error("This page cannot run workers.");
  });
  const error = await handler({ texts: ["a"] }).catch((e: unknown) => e);
  expect(error).toMatchObject({ code: WORKER_FAILED, message: "The embedding worker could not start: This page cannot run workers." });
});
