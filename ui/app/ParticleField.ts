// The particle animation behind the composer: 150 discs that spring back to
// their resting places, scatter on a pulse and circle the centre while a run
// is in flight. Once every particle is within half a pixel of its resting place
// and slower than that, it is put there, drawn once more and the loop sleeps
// (frames after that would change nothing a person sees); any call that
// changes something wakes it. A field sized before its first frame starts at rest.
// The orbit lasts as long as a run, so it is drawn on the page's ticker, with
// the run's other changes, each frame moving the particles as far as several
// display frames would.

import { onNextTick, TICK_MS } from "../foundation/frameTicker";

export const PARTICLE_COUNT = 150;
const SPRING = 0.025;
const FRICTION = 0.9;
const CHAOS = 4;
const ORBIT_TANGENT = 1.5;
const ORBIT_PULL = 0.5;
const ORBIT_FRICTION = 0.94;
const OPACITY = 0.6;
/** Speed and distance from rest, in pixels, below which a particle is seen at rest. */
const SETTLED_LIMIT = 0.5;
/** Display frames of motion per ticker frame. */
const ORBIT_STEPS_PER_FRAME = Math.round(TICK_MS / (1000 / 60));

export interface Particle {
  x: number;
  y: number;
  baseX: number;
  baseY: number;
  vx: number;
  vy: number;
  radius: number;
}

interface Area {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The whole pixels the particles' discs cover, with one to spare for their smoothed edges; null for none. */
function areaOf(particles: readonly Particle[]): Area | null {
  if (particles.length === 0) return null;
  const area = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (const p of particles) {
    area.left = Math.min(area.left, Math.floor(p.x - p.radius) - 1);
    area.top = Math.min(area.top, Math.floor(p.y - p.radius) - 1);
    area.right = Math.max(area.right, Math.ceil(p.x + p.radius) + 1);
    area.bottom = Math.max(area.bottom, Math.ceil(p.y + p.radius) + 1);
  }
  return area;
}

export interface FrameClock {
  request(step: () => void): number;
  cancel(id: number): void;
}

const browserClock: FrameClock = {
  request: (step) => requestAnimationFrame(step),
  cancel: (id) => cancelAnimationFrame(id),
};

const takeBack = new Map<number, () => void>();
let nextTicket = 1;
const orbitTimer: FrameClock = {
  request: (step) => {
    const ticket = nextTicket++;
    takeBack.set(
      ticket,
      onNextTick(() => {
        takeBack.delete(ticket);
        step();
      }),
    );
    return ticket;
  },
  cancel: (ticket) => {
    takeBack.get(ticket)?.();
    takeBack.delete(ticket);
  },
};

export class ParticleField {
  readonly particles: Particle[] = [];
  private color: string;
  private orbiting = false;
  private sleeping = true;
  private destroyed = false;
  /** A frame was drawn on a canvas with an area: the particles are where they are seen. */
  private shown = false;
  private frame: { id: number; clock: FrameClock } | null = null;
  /** The part of the canvas the last frame drew on, in device pixels; null when it drew nothing. */
  private painted: Area | null = null;
  private readonly context: CanvasRenderingContext2D | null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    color: string,
    private readonly random: () => number = Math.random,
    private readonly clock: FrameClock = browserClock,
    private readonly orbitClock: FrameClock = orbitTimer,
  ) {
    this.color = color;
    this.context = canvas.getContext("2d");
    for (let i = 0; i < PARTICLE_COUNT; i++) {
      const x = random() * canvas.width;
      const y = random() * canvas.height;
      this.particles.push({ x, y, baseX: x, baseY: y, vx: 0, vy: 0, radius: 1 + random() * 2 });
    }
    this.wake();
  }

  get isSleeping(): boolean {
    return this.sleeping;
  }

  /** Kicks every particle by up to ±2 in each axis. */
  pulse(): void {
    for (const p of this.particles) {
      p.vx += (this.random() - 0.5) * CHAOS;
      p.vy += (this.random() - 0.5) * CHAOS;
    }
    this.wake();
  }

  /** A new colour; the same colour again changes nothing. */
  setTheme(color: string): void {
    if (color === this.color) return;
    this.color = color;
    this.wake();
  }

  /** Orbit the centre while a run is in flight; the same flag again changes nothing. */
  setLoading(loading: boolean): void {
    if (loading === this.orbiting) return;
    this.orbiting = loading;
    this.wake();
  }

  /** Sizes the canvas to its box in device pixels and draws new resting places; an unchanged size changes nothing. */
  resize(): void {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(this.canvas.clientWidth * ratio);
    const height = Math.round(this.canvas.clientHeight * ratio);
    if (width === this.canvas.width && height === this.canvas.height) return;
    this.canvas.width = width;
    this.canvas.height = height;
    // A canvas given a new size starts blank.
    this.painted = null;
    for (const p of this.particles) {
      p.baseX = this.random() * width;
      p.baseY = this.random() * height;
      // Nothing was seen yet, so nothing has to travel.
      if (!this.shown) {
        p.x = p.baseX;
        p.y = p.baseY;
      }
    }
    this.wake();
  }

  destroy(): void {
    this.destroyed = true;
    if (this.frame !== null) this.frame.clock.cancel(this.frame.id);
    this.frame = null;
  }

  /** One frame: move and draw; false once the field went to sleep. */
  step(): boolean {
    const { width, height } = this.canvas;
    let largest = 0;
    const steps = this.orbiting ? ORBIT_STEPS_PER_FRAME : 1;
    for (let i = 0; i < steps; i++) largest = this.advance(width / 2, height / 2);
    const settled = !this.orbiting && largest < SETTLED_LIMIT;
    if (settled) this.putToRest();
    this.draw();
    if (width > 0 && height > 0) this.shown = true;
    if (settled) this.sleeping = true;
    return !this.sleeping;
  }

  /** Moves every particle by one display frame; the largest speed or distance from rest left. */
  private advance(cx: number, cy: number): number {
    let largest = 0;
    for (const p of this.particles) {
      if (this.orbiting) {
        const dx = p.x - cx;
        const dy = p.y - cy;
        const distance = Math.hypot(dx, dy) || 1;
        p.vx += (-dy / distance) * ORBIT_TANGENT - (dx / distance) * ORBIT_PULL;
        p.vy += (dx / distance) * ORBIT_TANGENT - (dy / distance) * ORBIT_PULL;
        p.vx *= ORBIT_FRICTION;
        p.vy *= ORBIT_FRICTION;
      } else {
        p.vx = (p.vx + (p.baseX - p.x) * SPRING) * FRICTION;
        p.vy = (p.vy + (p.baseY - p.y) * SPRING) * FRICTION;
      }
      p.x += p.vx;
      p.y += p.vy;
      largest = Math.max(largest, Math.abs(p.vx), Math.abs(p.vy), Math.abs(p.baseX - p.x), Math.abs(p.baseY - p.y));
    }
    return largest;
  }

  private putToRest(): void {
    for (const p of this.particles) {
      p.x = p.baseX;
      p.y = p.baseY;
      p.vx = 0;
      p.vy = 0;
    }
  }

  /**
   * Clears what the last frame drew and draws the particles in sight. The orbit carries them off
   * the canvas within a second or two; from then on a frame touches nothing, so the page under the
   * canvas is not painted again for the rest of the run.
   */
  private draw(): void {
    const context = this.context;
    if (!context) return;
    const { width, height } = this.canvas;
    const inSight = this.particles.filter((p) => p.x + p.radius > 0 && p.x - p.radius < width && p.y + p.radius > 0 && p.y - p.radius < height);
    const last = this.painted;
    if (last) context.clearRect(last.left, last.top, last.right - last.left, last.bottom - last.top);
    this.painted = areaOf(inSight);
    if (inSight.length === 0) return;
    context.globalAlpha = OPACITY;
    context.fillStyle = this.color;
    for (const p of inSight) {
      context.beginPath();
      context.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
      context.fill();
    }
    context.globalAlpha = 1;
  }

  private wake(): void {
    if (this.destroyed || !this.sleeping) return;
    this.sleeping = false;
    this.schedule();
  }

  private schedule(): void {
    const clock = this.orbiting ? this.orbitClock : this.clock;
    const id = clock.request(() => {
      this.frame = null;
      if (!this.destroyed && this.step()) this.schedule();
    });
    this.frame = { id, clock };
  }
}
