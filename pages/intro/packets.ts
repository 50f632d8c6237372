// Packets that travel the network once it is revealed, and the flash they
// leave on the nodes they reach.

import { EDGES, EDGES_AT_NODE, HUB, REVEAL_MS } from "./network";

export const FIRST_WAVE = 24;
export const MAX_PACKETS = 42;
export const LAUNCH_PROBABILITY = 0.08;
export const MAX_FRAME_MS = 32;
export const PACKET_FADE_MS = 380;
const FLASH_GAIN = 0.85;
const FLASH_DECAY_MS = 200;
const FLASH_FLOOR = 0.03;
const FAST_WEIGHT = 2.6;
const SLOW_WEIGHT = 1;

export type Random = () => number;

export interface Packet {
  /** Index of the line it travels. */
  edge: number;
  /** True when it travels from the line's `from` node to its `to` node. */
  forward: boolean;
  /** Progress along the line, 0..1. */
  t: number;
  speed: number;
}

export interface PacketField {
  packets: Packet[];
  /** Flash per node index; absent when faded out. */
  flash: Map<number, number>;
  launched: boolean;
}

export function createPacketField(): PacketField {
  return { packets: [], flash: new Map(), launched: false };
}

function drawSpeed(edge: number, random: Random): number {
  return (EDGES[edge]!.fast ? 0.38 : 0.22) * (0.85 + 0.35 * random());
}

/** A packet on a random line leaving the hub, within its first 15 %. */
export function launchPacket(random: Random): Packet {
  const lines = EDGES_AT_NODE[HUB]!;
  const edge = lines[Math.min(lines.length - 1, Math.floor(random() * lines.length))]!;
  const t = random() * 0.15;
  return { edge, forward: EDGES[edge]!.from === HUB, t, speed: drawSpeed(edge, random) };
}

/** Another line of `node`, weighted towards fast lines; the one it came by only when it is the only one. */
export function nextEdge(node: number, cameBy: number, random: Random): number {
  const lines = EDGES_AT_NODE[node]!;
  const choices = lines.length > 1 ? lines.filter((line) => line !== cameBy) : lines;
  const weight = (line: number) => (EDGES[line]!.fast ? FAST_WEIGHT : SLOW_WEIGHT);
  let pick = random() * choices.reduce((sum, line) => sum + weight(line), 0);
  for (const line of choices) {
    pick -= weight(line);
    if (pick < 0) return line;
  }
  return choices[choices.length - 1]!;
}

/** Advances the field by one frame of `dt` ms (already capped) at `elapsed` ms since the start. */
export function stepPackets(
  field: PacketField,
  elapsed: number,
  dt: number,
  lengths: readonly number[],
  random: Random,
): void {
  if (elapsed < REVEAL_MS) return;
  if (!field.launched) {
    field.launched = true;
    for (let i = 0; i < FIRST_WAVE; i++) field.packets.push(launchPacket(random));
  }
  while (field.packets.length < MAX_PACKETS && random() < LAUNCH_PROBABILITY) field.packets.push(launchPacket(random));

  const decay = Math.exp(-dt / FLASH_DECAY_MS);
  for (const [node, value] of field.flash) {
    const next = value * decay;
    if (next < FLASH_FLOOR) field.flash.delete(node);
    else field.flash.set(node, next);
  }

  for (const packet of field.packets) {
    const edge = EDGES[packet.edge]!;
    packet.t += (packet.speed * (edge.fast ? 1 : 0.72) * dt) / Math.max(lengths[packet.edge] ?? 0, 80);
    if (packet.t < 1) continue;
    const node = packet.forward ? edge.to : edge.from;
    field.flash.set(node, Math.min(1, (field.flash.get(node) ?? 0) + FLASH_GAIN));
    packet.edge = nextEdge(node, packet.edge, random);
    packet.forward = EDGES[packet.edge]!.from === node;
    packet.t = 0;
    packet.speed = drawSpeed(packet.edge, random);
  }
}
