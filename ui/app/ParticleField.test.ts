import { expect, test } from "vitest";
import { ParticleField, type FrameClock } from "./ParticleField";

/** Frames run only when the test says so. */
function manualClock() {
  const queue = new Map<number, () => void>();
  let next = 1;
  const clock: FrameClock = {
    request: (step) => (queue.set(next, step), next++),
    cancel: (id) => void queue.delete(id),
  };
  const run = (frames: number) => {
    for (let i = 0; i < frames; i++) {
      const [id, step] = queue.entries().next().value ?? [];
      if (!step) return i;
      queue.delete(id!);
      step();
    }
    return frames;
  };
  return { clock, run, pending: () => queue.size };
}

function canvas(): HTMLCanvasElement {
  const element = document.createElement("canvas");
  element.width = 400;
  element.height = 200;
  element.getContext = (() => null) as never;
  return element;
}

function seeded(seed = 7): () => number {
  return () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
}

test("a field at rest draws one frame and sleeps, and a pulse wakes it until it is back exactly at rest", () => {
  const { clock, run, pending } = manualClock();
  const field = new ParticleField(canvas(), "#fff", seeded(), clock);
  expect(field.particles).toHaveLength(150);
  expect(field.particles.every((p) => p.radius >= 1 && p.radius <= 3)).toBe(true);
  expect(run(100)).toBe(1);
  expect(field.isSleeping).toBe(true);
  expect(pending()).toBe(0);

  field.pulse();
  const ran = run(1000);
  expect(ran).toBeGreaterThan(1);
  expect(ran).toBeLessThan(1000);
  expect(field.particles.every((p) => p.x === p.baseX && p.y === p.baseY && p.vx === 0 && p.vy === 0)).toBe(true);
});

test("while loading the particles circle the centre on the slower orbit clock and never sleep; destroy stops the loop", () => {
  const display = manualClock();
  const orbit = manualClock();
  const field = new ParticleField(canvas(), "#fff", seeded(3), display.clock, orbit.clock);
  field.setLoading(true);
  // The frame already asked of the display moves into the orbit; every later one is the orbit's.
  expect(display.run(1)).toBe(1);
  expect(display.pending()).toBe(0);
  expect(orbit.pending()).toBe(1);
  const angle = (p: { x: number; y: number }) => Math.atan2(p.y - 100, p.x - 200);
  const before = field.particles.map(angle);
  expect(orbit.run(2)).toBe(2);
  const turned = field.particles.filter((p, i) => Math.sin(angle(p) - before[i]!) > 0).length;
  expect(turned).toBeGreaterThan(140);
  expect(orbit.run(500)).toBe(500);
  expect(display.pending()).toBe(0);
  expect(field.isSleeping).toBe(false);

  field.setLoading(false);
  expect(orbit.run(1)).toBe(1);
  expect(orbit.pending()).toBe(0);
  expect(display.pending()).toBe(1);
  field.destroy();
  expect(display.pending()).toBe(0);
  field.pulse();
  expect(display.pending() + orbit.pending()).toBe(0);
});

/** A canvas whose box is `width` × `height` CSS pixels. */
function boxed(width: number, height: number): HTMLCanvasElement {
  const element = canvas();
  Object.defineProperty(element, "clientWidth", { get: () => width });
  Object.defineProperty(element, "clientHeight", { get: () => height });
  return element;
}

test("a field sized before its first frame starts at rest and sleeps after one frame", () => {
  const { clock, run } = manualClock();
  const field = new ParticleField(boxed(900, 230), "#fff", seeded(5), clock);
  field.resize();
  expect(field.particles.every((p) => p.x === p.baseX && p.y === p.baseY && p.baseX <= 900 && p.baseY <= 230)).toBe(true);
  expect(run(1000)).toBe(1);
  expect(field.isSleeping).toBe(true);
});

test("calls that change nothing leave a sleeping field asleep; a real resize moves the particles to new places", () => {
  const { clock, run, pending } = manualClock();
  let width = 400;
  const element = canvas();
  Object.defineProperty(element, "clientWidth", { get: () => width });
  Object.defineProperty(element, "clientHeight", { get: () => 200 });
  const field = new ParticleField(element, "#fff", seeded(9), clock);
  run(100);
  expect(field.isSleeping).toBe(true);
  field.resize();
  field.setTheme("#fff");
  field.setLoading(false);
  expect(pending()).toBe(0);
  expect(field.isSleeping).toBe(true);

  width = 600;
  field.resize();
  expect(field.isSleeping).toBe(false);
  expect(field.particles.some((p) => p.x !== p.baseX)).toBe(true);
  expect(run(2000)).toBeGreaterThan(1);
  expect(field.isSleeping).toBe(true);
  field.setTheme("#000");
  expect(pending()).toBe(1);
});

/** A canvas whose context records the clears and the discs drawn on it. */
function recordingCanvas() {
  const element = document.createElement("canvas");
  element.width = 400;
  element.height = 200;
  const clears: { x: number; y: number; width: number; height: number }[] = [];
  const discs: { x: number; y: number; radius: number }[] = [];
  const context = {
    globalAlpha: 1,
    fillStyle: "",
    clearRect: (x: number, y: number, width: number, height: number) => void clears.push({ x, y, width, height }),
    beginPath: () => {},
    arc: (x: number, y: number, radius: number) => void discs.push({ x, y, radius }),
    fill: () => {},
  };
  element.getContext = (() => context) as never;
  const reset = () => ((clears.length = 0), (discs.length = 0));
  return { element, clears, discs, reset };
}

test("a frame clears only what the last one drew, and once the orbit carried every particle off the canvas it touches nothing", () => {
  const display = manualClock();
  const orbit = manualClock();
  const surface = recordingCanvas();
  const field = new ParticleField(surface.element, "#fff", seeded(11), display.clock, orbit.clock);
  display.run(1);
  expect(surface.clears).toHaveLength(0);
  expect(surface.discs).toHaveLength(150);
  const drawn = [...surface.discs];
  surface.reset();
  field.pulse();
  display.run(1);
  expect(surface.clears).toHaveLength(1);
  const [clear] = surface.clears;
  for (const disc of drawn) {
    expect(disc.x - disc.radius).toBeGreaterThanOrEqual(clear!.x);
    expect(disc.y - disc.radius).toBeGreaterThanOrEqual(clear!.y);
    expect(disc.x + disc.radius).toBeLessThanOrEqual(clear!.x + clear!.width);
    expect(disc.y + disc.radius).toBeLessThanOrEqual(clear!.y + clear!.height);
  }

  field.setLoading(true);
  display.run(1);
  orbit.run(20);
  surface.reset();
  orbit.run(5);
  expect(surface.clears).toHaveLength(0);
  expect(surface.discs).toHaveLength(0);

  // Back at rest, the particles return into sight and are drawn again; one frame shows them at
  // rest (within half a pixel), and it puts them exactly there: no frame after it changes nothing.
  field.setLoading(false);
  orbit.run(1);
  const frames: { x: number; y: number }[][] = [];
  for (let i = 0; i < 1000 && display.pending() > 0; i++) {
    surface.reset();
    display.run(1);
    frames.push([...surface.discs]);
  }
  expect(display.pending()).toBe(0);
  expect(frames.some((discs) => discs.length > 0)).toBe(true);
  const atRest = (discs: { x: number; y: number }[], within: number) =>
    discs.length === 150 &&
    discs.every((d, i) => Math.abs(d.x - field.particles[i]!.baseX) <= within && Math.abs(d.y - field.particles[i]!.baseY) <= within);
  expect(frames.filter((discs) => atRest(discs, 0.5))).toHaveLength(1);
  expect(atRest(frames[frames.length - 1]!, 0)).toBe(true);
});
