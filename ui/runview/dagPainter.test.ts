import { expect, test } from "vitest";
import { cardFace } from "./dagCardFace";
import type { DagNode } from "./dagLayout";
import { cameraFor, DagPainter, pulseOpacity, type DagScene } from "./dagPainter";

/** A 2D context that keeps the calls it was given. */
function recordingContext() {
  const calls: { name: string; args: unknown[] }[] = [];
  const context = new Proxy({} as Record<string, unknown>, {
    get(target, name: string) {
      if (name in target) return target[name];
      return (...args: unknown[]) => void calls.push({ name, args });
    },
    set(target, name: string, value) {
      target[name] = value;
      return true;
    },
  });
  return { context: context as unknown as CanvasRenderingContext2D, calls };
}

function node(id: string, x: number, y: number, extra: Partial<DagNode> = {}): DagNode {
  return { id, title: id, agentRole: "writer", provider: "google", model: "m", status: "queued", attempts: 0, judgeWinner: false, isDynamic: false, isSystem: false, depth: 0, x, y, ...extra };
}

function scene(nodes: DagNode[]): DagScene {
  return { nodes, edges: [{ from: nodes[0]!.id, to: nodes[1]!.id }], byId: new Map(nodes.map((n) => [n.id, n])), selectedId: null };
}

function painter() {
  /** Each sprite's texts. */
  const surfaces: { fill: () => unknown[] }[] = [];
  const drawn = new DagPainter((width, height) => {
    const sprite = recordingContext();
    surfaces.push({ fill: () => sprite.calls.filter((c) => c.name === "fillText").map((c) => c.args[0]) });
    return { width, height, getContext: () => sprite.context } as unknown as HTMLCanvasElement;
  });
  return { drawn, surfaces };
}

const area = { width: 1000, height: 500, ratio: 1 };

test("a card's face: status mark, cut texts, badge and marks", () => {
  const face = cardFace(
    node("task-dynamic-b", 0, 0, { title: "Outline the landing page", provider: "openrouter", model: "a-very-long-model-name-for-cards", status: "failed", attempts: 2, error: "quota exceeded on every route", verdict: "pass", judgeWinner: true, isDynamic: true }),
  );
  expect(face).toEqual({
    statusMark: "FAI",
    title: "Outline the landing pa…",
    id: "task-dynamic-b",
    badge: { letter: "R", color: "#f43f5e" },
    model: "a-very-long-model-name…",
    footer: "writer · attempt 2",
    error: "quota exceeded on …",
    marks: "✓ ♛ DYN",
  });
});

test("cards are drawn once: a pan only copies them, a change draws that card again, a zoom step draws them all", () => {
  const { drawn, surfaces } = painter();
  const nodes = [node("a", 0, 0), node("b", 0, 260)];
  const view = { x: -500, y: -100, width: 1000, height: 500 };
  const frame = () => recordingContext();
  drawn.paint(frame().context, scene(nodes), cameraFor(view, 1000, 500), area, 0);
  expect(drawn.rasterised).toBe(2);
  expect(surfaces[0]!.fill()).toEqual(expect.arrayContaining(["QUE", "a", "G", "writer"]));

  const panned = frame();
  drawn.paint(panned.context, scene(nodes), { ...cameraFor(view, 1000, 500), offsetX: 123 }, area, 0);
  expect(drawn.rasterised).toBe(2);
  expect(panned.calls.filter((c) => c.name === "drawImage")).toHaveLength(2);
  expect(panned.calls.filter((c) => c.name === "fillText")).toHaveLength(0);

  drawn.paint(frame().context, scene([{ ...nodes[0]!, status: "running" }, nodes[1]!]), cameraFor(view, 1000, 500), area, 0);
  expect(drawn.rasterised).toBe(3);

  drawn.paint(frame().context, scene(nodes), cameraFor({ ...view, width: 500, height: 250 }, 1000, 500), area, 0);
  // Zoomed in, only "a" is in sight.
  expect(drawn.rasterised).toBe(4);
});

test("only what is in sight is drawn", () => {
  const { drawn } = painter();
  const nodes = [node("near", 0, 0), node("far", 5000, 0)];
  const shown = recordingContext();
  drawn.paint(shown.context, { ...scene(nodes), edges: [] }, cameraFor({ x: -500, y: -250, width: 1000, height: 500 }, 1000, 500), area, 0);
  expect(shown.calls.filter((c) => c.name === "drawImage")).toHaveLength(1);
  expect(drawn.rasterised).toBe(1);
});

test("the camera shows the box whole and centred; the pulse dims edges to 0.35 half way", () => {
  expect(cameraFor({ x: 0, y: 0, width: 100, height: 100 }, 400, 200)).toEqual({ scale: 2, offsetX: 100, offsetY: 0 });
  expect(pulseOpacity(0)).toBeCloseTo(1);
  expect(pulseOpacity(800)).toBeCloseTo(0.35);
  expect(pulseOpacity(1600)).toBeCloseTo(1);
});

test("a pan by whole pixels moves the picture on the canvas and draws only the strips it uncovered; anything else draws it anew", () => {
  const { drawn } = painter();
  const nodes = [node("left", -300, 0), node("right", 300, 0), node("far", 700, 0)];
  const shown = scene(nodes);
  const view = { x: -500, y: -250, width: 1000, height: 500 };
  const base = cameraFor(view, 1000, 500);
  const surface = recordingContext();
  const canvas = { width: 1000, height: 500 };
  (surface.context as unknown as { canvas: unknown }).canvas = canvas;
  const paint = (camera: typeof base, time = 0, size = area, picture = shown) => {
    surface.calls.length = 0;
    drawn.paint(surface.context, picture, camera, size, time);
    return surface.calls;
  };
  const named = (calls: { name: string; args: unknown[] }[], name: string) => calls.filter((c) => c.name === name);
  paint(base);

  // 40 pixels to the right: the picture moves and the 40-pixel strip on the left is drawn; "left" is 200 pixels in, so no card is drawn.
  const panned = paint({ ...base, offsetX: base.offsetX + 40 });
  expect(named(panned, "drawImage").map((c) => c.args.slice(1))).toEqual([[40, 0]]);
  expect(named(panned, "rect")).toEqual([{ name: "rect", args: [0, 0, 40, 500] }]);
  expect(named(panned, "fillRect")).toEqual([{ name: "fillRect", args: [0, 0, 40, 500] }]);

  // Up and to the left: the strips on the right and at the bottom.
  const back = paint({ ...base, offsetX: base.offsetX - 300, offsetY: base.offsetY - 30 });
  expect(named(back, "rect").map((c) => c.args)).toEqual([
    [660, 0, 340, 500],
    [0, 470, 1000, 30],
  ]);
  // "far", out of sight before, now stands in the strip on the right; "right" was moved with the picture.
  expect(named(back, "drawImage")).toHaveLength(2);

  expect(paint({ ...base, offsetX: base.offsetX - 300, offsetY: base.offsetY - 30 })).toEqual([]);

  const drawnWhole = (calls: { name: string; args: unknown[] }[]) => named(calls, "fillRect").some((c) => c.args[2] === 1000 && c.args[3] === 500);
  expect(drawnWhole(paint({ ...base, offsetX: base.offsetX + 0.5 }))).toBe(true);
  expect(drawnWhole(paint({ ...base, offsetX: base.offsetX + 3 }, 250))).toBe(true);
  expect(drawnWhole(paint({ ...base, offsetX: base.offsetX + 6 }, 250, area, scene([...nodes])))).toBe(true);
  expect(drawnWhole(paint({ ...base, offsetX: base.offsetX + 5000 }, 250, area, shown))).toBe(true);
  drawn.clear();
  expect(drawnWhole(paint({ ...base, offsetX: base.offsetX + 5001 }, 250, area, shown))).toBe(true);
});
