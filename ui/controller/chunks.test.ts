import { describe, expect, test } from "vitest";
import { ChunkJoiner, cutPieces, frameText, MAX_MESSAGE_BYTES } from "./chunks";

const chunksOf = (text: string, id = "d1") => frameText(text, id).map((frame) => JSON.parse(frame));

describe("chunks", () => {
  test("pieces never split a character and keep to the byte limit", () => {
    expect(cutPieces("aé🍞", 3)).toEqual(["aé", "🍞"]);
    expect(cutPieces("", 3)).toEqual([""]);
    expect(cutPieces("🍞🍞", 4)).toEqual(["🍞", "🍞"]);
  });

  test("the joiner gives back the text once its last chunk arrived", () => {
    const text = JSON.stringify({ type: "enhanced", enhanced: "ü".repeat(50_000) });
    const joiner = new ChunkJoiner();
    const read = chunksOf(text).map((chunk) => joiner.read(chunk));
    expect(read.slice(0, -1).every((value) => value === null)).toBe(true);
    expect(read.at(-1)).toBe(text);
  });

  test.each([
    ["a chunk missing", (chunks: Record<string, unknown>[]) => [chunks[0], ...chunks.slice(2)]],
    ["chunks out of order", (chunks: Record<string, unknown>[]) => [chunks[1], chunks[0], ...chunks.slice(2)]],
    ["another id midway", (chunks: Record<string, unknown>[]) => [chunks[0], { ...chunks[1], id: "other" }, ...chunks.slice(2)]],
    ["a count that changes", (chunks: Record<string, unknown>[]) => [chunks[0], { ...chunks[1], count: 99 }, ...chunks.slice(2)]],
    ["data that is not text", (chunks: Record<string, unknown>[]) => [chunks[0], { ...chunks[1], data: 5 }, ...chunks.slice(2)]],
    ["an index past the count", (chunks: Record<string, unknown>[]) => [...chunks.slice(0, -1), { ...chunks.at(-1), index: 1e9 }]],
  ])("%s drops the message", (_label, spoil) => {
    const text = JSON.stringify({ type: "ack", text: "x".repeat(100_000) });
    const joiner = new ChunkJoiner();
    expect(spoil(chunksOf(text)).map((chunk) => joiner.read(chunk as Record<string, unknown> & { id: unknown; index: unknown; count: unknown; data: unknown })).filter((value) => value !== null)).toEqual([]);
    // and the next message joins again
    expect(chunksOf(text, "d2").map((chunk) => joiner.read(chunk)).at(-1)).toBe(text);
  });

  test("a message past the joined limit is dropped", () => {
    const joiner = new ChunkJoiner();
    const text = "y".repeat(MAX_MESSAGE_BYTES + 1);
    expect(chunksOf(text).map((chunk) => joiner.read(chunk)).filter((value) => value !== null)).toEqual([]);
  });
});
