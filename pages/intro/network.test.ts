// @vitest-environment node
import { describe, expect, test } from "vitest";
import {
  EDGES,
  NODES,
  REVEAL_MS,
  curveLength,
  edgeBend,
  edgeReveal,
  edgeSign,
  labelReveal,
  layoutMargin,
  layoutNetwork,
  nodeReveal,
  revealProgress,
} from "./network";

describe("edge curves", () => {
  test("only hub lines 1, 3 and 5 bend with sign +1", () => {
    const positive = EDGES.flatMap((edge, index) => (edgeSign(edge, index) === 1 ? [index] : []));
    expect(positive).toEqual([1, 3, 5]);
  });

  test("each control point sits on the perpendicular at length · bend from the midpoint", () => {
    const layout = layoutNetwork(960, 600);
    layout.edges.forEach(({ start, control, end }, index) => {
      const span = Math.hypot(end.x - start.x, end.y - start.y);
      const off = { x: control.x - (start.x + end.x) / 2, y: control.y - (start.y + end.y) / 2 };
      expect(Math.hypot(off.x, off.y)).toBeCloseTo(span * edgeBend(index), 6);
      expect(off.x * (end.x - start.x) + off.y * (end.y - start.y)).toBeCloseTo(0, 6);
    });
  });

  test("curve length: a straight curve measures its chord, a bent one more", () => {
    const start = { x: 0, y: 0 };
    const end = { x: 300, y: 400 };
    expect(curveLength(start, { x: 150, y: 200 }, end)).toBeCloseTo(500, 9);
    const bent = curveLength(start, { x: 0, y: 400 }, end);
    expect(bent).toBeGreaterThan(500);
    expect(bent).toBeLessThan(700);
  });
});

describe("layout", () => {
  test.each([
    [960, 600, 36, 600 / 900],
    [1400, 900, 54, 1],
    [300, 200, 36, 200 / 900],
  ])("%i × %i: margin %f, scale %f", (width, height, margin, scale) => {
    expect(layoutMargin(width, height)).toBeCloseTo(margin, 9);
    const layout = layoutNetwork(width, height);
    expect(layout.scale).toBeCloseTo(scale, 9);
    expect(layout.points[0]).toEqual({ x: width / 2, y: height / 2 });
    expect(layout.points[12]!.x).toBeCloseTo(margin + 0.12 * (width - 2 * margin), 9);
  });
});

describe("reveal", () => {
  test("edge orders are the ranks of their reveal distances over 0..1", () => {
    const { edges } = layoutNetwork(960, 600);
    const byDistance = [...edges].sort((a, b) => a.revealDistance - b.revealDistance);
    expect(byDistance.map((edge) => edge.revealOrder)).toEqual(edges.map((_, rank) => rank / (edges.length - 1)));
  });

  test.each([
    [960, 600],
    [1400, 900],
  ])("at %i × %i nothing shows at the start and everything by the end of the reveal", (width, height) => {
    const { edges } = layoutNetwork(width, height);
    expect(edges.map((edge) => edgeReveal(revealProgress(0), edge))).toEqual(edges.map(() => 0));
    expect(edges.map((edge) => edgeReveal(revealProgress(REVEAL_MS), edge))).toEqual(edges.map(() => 1));
    expect(NODES.map((node) => nodeReveal(1, node))).toEqual(NODES.map(() => 1));
  });

  test.each([
    ["edge", () => edgeReveal(0.5, { revealDistance: 0.4, revealOrder: 0.5 }), (0.5 - 0.92 * (0.328 + 0.09)) / 0.12],
    ["hub", () => nodeReveal(0.2, NODES[0]!), 0.2 / 0.35],
    ["node 12", () => nodeReveal(0.2, NODES[12]!), (0.2 - 0.2875 * Math.hypot(0.38, 0.08)) / 0.35],
    ["label before", () => labelReveal(0.55), 0],
    ["label midway", () => labelReveal(0.65), 0.5],
    ["progress is capped", () => revealProgress(2 * REVEAL_MS), 1],
  ])("%s", (_, compute, expected) => {
    expect(compute()).toBeCloseTo(expected, 9);
  });
});
