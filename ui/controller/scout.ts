// Scout, the particle field behind the composer: 80 particles that rest at
// their home points or orbit the canvas centre, pulse on keystrokes and take
// the colour of the prompt's intent. `step` is the physics of one frame.

export const PARTICLE_COUNT = 80;

export interface Particle {
  homeX: number;
  homeY: number;
  x: number;
  y: number;
  vx: number;
  vy: number;
  radius: number;
}

export type Random = () => number;

export function makeParticles(width: number, height: number, random: Random): Particle[] {
  return Array.from({ length: PARTICLE_COUNT }, () => {
    const homeX = random() * width;
    const homeY = random() * height;
    return { homeX, homeY, x: homeX, y: homeY, vx: 0, vy: 0, radius: 0.8 + random() * 1.6 };
  });
}

/** One frame: pulled home at rest, or driven round the centre in orbit. */
export function step(particles: Particle[], width: number, height: number, orbit: boolean): void {
  const cx = width / 2;
  const cy = height / 2;
  for (const p of particles) {
    if (orbit) {
      const dx = p.x - cx;
      const dy = p.y - cy;
      const distance = Math.hypot(dx, dy) || 1;
      p.vx += (-dy / distance) * 1.5 - (dx / distance) * 0.5;
      p.vy += (dx / distance) * 1.5 - (dy / distance) * 0.5;
      p.vx *= 0.94;
      p.vy *= 0.94;
    } else {
      p.vx += (p.homeX - p.x) * 0.025;
      p.vy += (p.homeY - p.y) * 0.025;
      p.vx *= 0.9;
      p.vy *= 0.9;
    }
    p.x += p.vx;
    p.y += p.vy;
  }
}

export function pulse(particles: Particle[], random: Random): void {
  for (const p of particles) {
    p.vx += 4.0 * (random() - 0.5);
    p.vy += 4.0 * (random() - 0.5);
  }
}

/** The running field on a canvas. */
export class ScoutKernel {
  private particles: Particle[] = [];
  private orbit = false;
  private colour: string;
  private frame = 0;
  private resizeTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly context: CanvasRenderingContext2D;
  private readonly observer: ResizeObserver | undefined;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly win: Window,
    colour: string,
    private readonly random: Random = Math.random,
  ) {
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2d context");
    this.context = context;
    this.colour = colour;
    this.canvas.style.opacity = "0.55";
    this.fit(true);
    const settle = () => {
      clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => this.fit(true), 100);
    };
    win.addEventListener("resize", settle);
    const Observer = (win as Window & { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    if (Observer && canvas.parentElement) {
      this.observer = new Observer(settle);
      this.observer.observe(canvas.parentElement);
    }
    const draw = () => {
      this.draw();
      this.frame = win.requestAnimationFrame(draw);
    };
    this.frame = win.requestAnimationFrame(draw);
  }

  setColour(colour: string): void {
    this.colour = colour;
  }

  setOrbit(orbit: boolean): void {
    this.orbit = orbit;
  }

  pulse(): void {
    pulse(this.particles, this.random);
  }

  private fit(rehome: boolean): void {
    const ratio = this.win.devicePixelRatio || 1;
    const rect = this.canvas.getBoundingClientRect();
    const width = Math.max(1, Math.round(rect.width * ratio));
    const height = Math.max(1, Math.round(rect.height * ratio));
    this.canvas.width = width;
    this.canvas.height = height;
    if (rehome) this.particles = makeParticles(width, height, this.random);
  }

  private draw(): void {
    const { width, height } = this.canvas;
    step(this.particles, width, height, this.orbit);
    const context = this.context;
    context.clearRect(0, 0, width, height);
    context.globalAlpha = 0.6;
    context.fillStyle = this.colour;
    const ratio = this.win.devicePixelRatio || 1;
    for (const p of this.particles) {
      context.beginPath();
      context.arc(p.x, p.y, p.radius * ratio, 0, Math.PI * 2);
      context.fill();
    }
    context.globalAlpha = 1;
  }

  stop(): void {
    this.win.cancelAnimationFrame(this.frame);
    this.observer?.disconnect();
  }
}
