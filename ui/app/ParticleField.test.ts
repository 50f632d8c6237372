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

test("a field at rest sleeps after 30 still frames and a pulse wakes it until it settles again", () => {
  const { clock, run, pending } = manualClock();
  const field = new ParticleField(canvas(), "#fff", seeded(), clock);
  expect(field.particles).toHaveLength(150);
  expect(field.particles.every((p) => p.radius >= 1 && p.radius <= 3)).toBe(true);
  expect(run(100)).toBe(30);
  expect(field.isSleeping).toBe(true);
  expect(pending()).toBe(0);

  field.pulse();
  const ran = run(1000);
  expect(ran).toBeGreaterThan(30);
  expect(ran).toBeLessThan(1000);
  for (const p of field.particles) {
    expect(Math.abs(p.x - p.baseX)).toBeLessThan(0.08);
    expect(Math.abs(p.y - p.baseY)).toBeLessThan(0.08);
  }
});

test("while loading the particles circle the centre and never sleep; destroy stops the loop", () => {
  const { clock, run, pending } = manualClock();
  const field = new ParticleField(canvas(), "#fff", seeded(3), clock);
  field.setLoading(true);
  const angle = (p: { x: number; y: number }) => Math.atan2(p.y - 100, p.x - 200);
  const before = field.particles.map(angle);
  expect(run(5)).toBe(5);
  const turned = field.particles.filter((p, i) => Math.sin(angle(p) - before[i]!) > 0).length;
  expect(turned).toBeGreaterThan(140);
  expect(run(500)).toBe(500);
  expect(field.isSleeping).toBe(false);
  field.destroy();
  expect(pending()).toBe(0);
  field.pulse();
  expect(pending()).toBe(0);
});
