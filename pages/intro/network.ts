// The intro's transit-map network: its nodes, lines and colour routes, and the
// pure geometry that places them on a drawing area of a given size.

/** The intro ends by itself after this long. */
export const AUTO_REDIRECT_MS = 7500;
/** The network's reveal takes this long. */
export const REVEAL_MS = 5000;
/** Where the preview page goes when the intro ends. */
export const NEXT_URL = "index.html";
/** The preview navigates this long after its exit begins. */
export const PREVIEW_NAVIGATE_MS = 650;
export const BACKGROUND = "#0a0a0f";

/** A node in coordinates normalised to 0..1 across the drawing area. */
export interface NetworkNode {
  x: number;
  y: number;
}

/** Index 0 is the hub; index n is node n. */
export const HUB = 0;
export const NODES: readonly NetworkNode[] = [
  { x: 0.5, y: 0.5 },
  { x: 0.22, y: 0.28 },
  { x: 0.78, y: 0.26 },
  { x: 0.18, y: 0.55 },
  { x: 0.82, y: 0.52 },
  { x: 0.35, y: 0.72 },
  { x: 0.65, y: 0.74 },
  { x: 0.5, y: 0.22 },
  { x: 0.28, y: 0.45 },
  { x: 0.72, y: 0.44 },
  { x: 0.42, y: 0.38 },
  { x: 0.58, y: 0.38 },
  { x: 0.12, y: 0.42 },
  { x: 0.88, y: 0.68 },
];

export interface NetworkEdge {
  from: number;
  to: number;
  route: number;
  fast: boolean;
}

function line(from: number, to: number, route: number, fast = false): NetworkEdge {
  return { from, to, route, fast };
}

const F = true;
export const EDGES: readonly NetworkEdge[] = [
  line(HUB, 7, 0, F), line(HUB, 10, 1, F), line(HUB, 11, 2, F), line(HUB, 8, 3, F), line(HUB, 9, 4, F),
  line(HUB, 5, 0), line(HUB, 6, 1), line(7, 1, 0, F), line(7, 2, 1, F), line(10, 1, 2, F),
  line(10, 8, 3), line(11, 2, 2, F), line(11, 9, 4, F), line(8, 3, 3, F), line(8, 12, 4),
  line(9, 4, 1, F), line(9, 13, 0), line(1, 12, 0), line(2, 13, 1), line(3, 5, 2, F),
  line(4, 6, 3, F), line(5, 6, 4, F), line(1, 3, 1, F), line(2, 4, 2, F), line(10, 11, 0),
  line(5, 8, 2), line(6, 9, 3),
];

export interface ColourRoute {
  name: string;
  fastStroke: string;
  slowStroke: string;
  packetGlow: string;
  packetCore: string;
}

export const ROUTES: readonly ColourRoute[] = [
  { name: "teal", fastStroke: "rgba(45, 212, 191, 0.5)", slowStroke: "rgba(45, 212, 191, 0.1)", packetGlow: "rgba(94, 234, 212, 0.35)", packetCore: "#5eead4" },
  { name: "blue", fastStroke: "rgba(96, 165, 250, 0.48)", slowStroke: "rgba(96, 165, 250, 0.09)", packetGlow: "rgba(147, 197, 253, 0.32)", packetCore: "#93c5fd" },
  { name: "amber", fastStroke: "rgba(251, 191, 36, 0.45)", slowStroke: "rgba(251, 191, 36, 0.08)", packetGlow: "rgba(252, 211, 77, 0.3)", packetCore: "#fcd34d" },
  { name: "violet", fastStroke: "rgba(167, 139, 250, 0.46)", slowStroke: "rgba(167, 139, 250, 0.09)", packetGlow: "rgba(196, 181, 253, 0.32)", packetCore: "#c4b5fd" },
  { name: "rose", fastStroke: "rgba(251, 113, 133, 0.44)", slowStroke: "rgba(251, 113, 133, 0.08)", packetGlow: "rgba(253, 164, 175, 0.3)", packetCore: "#fda4af" },
];

/** The lines that meet at each node, by node index. */
export const EDGES_AT_NODE: readonly number[][] = NODES.map((_, node) =>
  EDGES.flatMap((edge, index) => (edge.from === node || edge.to === node ? [index] : [])),
);

export interface Point {
  x: number;
  y: number;
}

/** One line placed on the drawing area: a quadratic curve from `start` to `end`. */
export interface PlacedEdge {
  start: Point;
  control: Point;
  end: Point;
  length: number;
  /** Distance of the midpoint from the centre, relative to half the shorter side, times 0.85. */
  revealDistance: number;
  /** Rank by reveal distance, scaled to 0..1. */
  revealOrder: number;
}

export interface NetworkLayout {
  width: number;
  height: number;
  margin: number;
  scale: number;
  points: Point[];
  edges: PlacedEdge[];
}

const CURVE_SEGMENTS = 16;

export const clamp01 = (value: number): number => Math.min(1, Math.max(0, value));

export function layoutMargin(width: number, height: number): number {
  return Math.max(36, 0.06 * Math.min(width, height));
}

/** +1 when from-node x + from-node y + index (normalised) is an even whole number, else −1. */
export function edgeSign(edge: NetworkEdge, index: number): 1 | -1 {
  const from = NODES[edge.from]!;
  const sum = from.x + from.y + index;
  return Number.isInteger(sum) && sum % 2 === 0 ? 1 : -1;
}

export function edgeBend(index: number): number {
  return 0.18 + 0.04 * (index % 5);
}

export function quadraticPoint(start: Point, control: Point, end: Point, t: number): Point {
  const u = 1 - t;
  return {
    x: u * u * start.x + 2 * u * t * control.x + t * t * end.x,
    y: u * u * start.y + 2 * u * t * control.y + t * t * end.y,
  };
}

/** Length of the curve measured along 16 straight segments. */
export function curveLength(start: Point, control: Point, end: Point): number {
  let length = 0;
  let previous = start;
  for (let i = 1; i <= CURVE_SEGMENTS; i++) {
    const next = quadraticPoint(start, control, end, i / CURVE_SEGMENTS);
    length += Math.hypot(next.x - previous.x, next.y - previous.y);
    previous = next;
  }
  return length;
}

/** Places the network on a drawing area of `width` × `height` CSS pixels. */
export function layoutNetwork(width: number, height: number): NetworkLayout {
  const margin = layoutMargin(width, height);
  const shorter = Math.min(width, height);
  const points = NODES.map((node) => ({
    x: margin + node.x * (width - 2 * margin),
    y: margin + node.y * (height - 2 * margin),
  }));
  const placed = EDGES.map((edge, index) => {
    const start = points[edge.from]!;
    const end = points[edge.to]!;
    const dx = end.x - start.x;
    const dy = end.y - start.y;
    const span = Math.hypot(dx, dy) || 1;
    const mid = { x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 };
    const offset = span * edgeBend(index) * edgeSign(edge, index);
    const control = { x: mid.x + (-dy / span) * offset, y: mid.y + (dx / span) * offset };
    const revealDistance = (Math.hypot(mid.x - width / 2, mid.y - height / 2) / (shorter / 2)) * 0.85;
    return { start, control, end, length: curveLength(start, control, end), revealDistance, revealOrder: 0 };
  });
  const ranked = placed.map((_, index) => index).sort((a, b) => placed[a]!.revealDistance - placed[b]!.revealDistance);
  ranked.forEach((edgeIndex, rank) => {
    placed[edgeIndex]!.revealOrder = rank / Math.max(1, placed.length - 1);
  });
  return { width, height, margin, scale: shorter / 900, points, edges: placed };
}

/** Progress of the whole reveal at `elapsed` ms. */
export function revealProgress(elapsed: number): number {
  return Math.min(1, elapsed / REVEAL_MS);
}

export function edgeReveal(revealT: number, edge: Pick<PlacedEdge, "revealDistance" | "revealOrder">): number {
  return clamp01((revealT - 0.92 * (0.82 * edge.revealDistance + 0.18 * edge.revealOrder)) / 0.12);
}

export function nodeReveal(revealT: number, node: NetworkNode): number {
  return clamp01((revealT - 0.25 * 1.15 * Math.hypot(node.x - 0.5, node.y - 0.5)) / 0.35);
}

export function labelReveal(revealT: number): number {
  return clamp01((revealT - 0.55) / 0.2);
}
