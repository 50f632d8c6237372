// @vitest-environment node
import { describe, expect, test } from "vitest";
import { EDGES, EDGES_AT_NODE, HUB, REVEAL_MS } from "./network";
import { FIRST_WAVE, MAX_PACKETS, createPacketField, nextEdge, stepPackets, type Packet } from "./packets";

const constant = (value: number) => () => value;
const LENGTHS = EDGES.map(() => 200);

describe("launching", () => {
  test("nothing launches before the reveal ends", () => {
    const field = createPacketField();
    stepPackets(field, REVEAL_MS - 1, 16, LENGTHS, constant(0));
    expect(field.packets).toEqual([]);
  });

  test.each([
    ["every extra launch misses", 0.99, FIRST_WAVE],
    ["every extra launch hits", 0.01, MAX_PACKETS],
  ])("first frame after the reveal: %s", (_, draw, count) => {
    const field = createPacketField();
    stepPackets(field, REVEAL_MS, 0, LENGTHS, constant(draw));
    expect(field.packets).toHaveLength(count);
    for (const packet of field.packets) {
      expect(EDGES[packet.edge]!.from).toBe(HUB);
      expect(packet.forward).toBe(true);
      expect(packet.t).toBeLessThan(0.15);
    }
    stepPackets(field, REVEAL_MS + 16, 0, LENGTHS, constant(0.99));
    expect(field.packets).toHaveLength(count);
  });
});

describe("travel", () => {
  test.each([
    [0, 1],
    [0.6, 10],
    [0.99, 24],
  ])("from line 9 at node 10 with draw %f the next line is %i", (draw, expected) => {
    expect(nextEdge(10, 9, constant(draw))).toBe(expected);
  });

  test("never the line it came by", () => {
    for (let node = 0; node < EDGES_AT_NODE.length; node++) {
      for (const cameBy of EDGES_AT_NODE[node]!) {
        for (const draw of [0, 0.5, 0.999]) expect(nextEdge(node, cameBy, constant(draw))).not.toBe(cameBy);
      }
    }
  });

  test("arrival flashes the node and restarts on one of its other lines", () => {
    const field = createPacketField();
    field.launched = true;
    const packet: Packet = { edge: 0, forward: true, t: 0.99, speed: 0.38 };
    field.packets.push(packet);
    stepPackets(field, REVEAL_MS + 100, 32, LENGTHS, constant(0.99));
    expect(field.flash.get(7)).toBeCloseTo(0.85, 9);
    expect(EDGES_AT_NODE[7]).toContain(packet.edge);
    expect(packet.edge).not.toBe(0);
    expect(packet.forward).toBe(EDGES[packet.edge]!.from === 7);
    expect(packet.t).toBe(0);
  });

  test("flash decays each frame and is dropped below 0.03", () => {
    const field = createPacketField();
    field.launched = true;
    field.flash.set(3, 0.05).set(4, 0.031);
    stepPackets(field, REVEAL_MS + 100, 32, LENGTHS, constant(0.99));
    expect(field.flash.get(3)).toBeCloseTo(0.05 * Math.exp(-32 / 200), 9);
    expect(field.flash.has(4)).toBe(false);
  });
});
