// Paints the task graph on one canvas the size of the drawing area. Each card
// is rasterised once into a sprite of its own and reused until its face, its
// selection or the zoom step changes, so a frame is a few line strokes and
// image copies of the cards in sight: panning and live updates never lay out
// or shape text again. A pan by whole pixels moves the picture already on the
// canvas and draws only the strips it uncovered. The running cards' marching
// frame and the pulse of the edges leaving them are drawn from the time given.

import { CARD_HEIGHT, CARD_WIDTH, type DagEdge, type DagNode, type ViewBox } from "./dagLayout";
import { cardFace } from "./dagCardFace";
import { DAG_STATUS_STYLES } from "./dagStyles";

/** Screen position of a view point: `view × scale + offset`, in CSS pixels. */
export interface DagCamera {
  scale: number;
  offsetX: number;
  offsetY: number;
}

export interface DagSurfaceSize {
  /** CSS pixels. */
  width: number;
  height: number;
  /** Device pixels per CSS pixel. */
  ratio: number;
}

export interface DagScene {
  nodes: readonly DagNode[];
  edges: readonly DagEdge[];
  byId: ReadonlyMap<string, DagNode>;
  selectedId: string | null;
}

/** Where a sprite or a moved picture is drawn: a canvas of the given device-pixel size. */
export type SurfaceFactory = (width: number, height: number) => HTMLCanvasElement | OffscreenCanvas | null;

const HALF_W = CARD_WIDTH / 2;
const HALF_H = CARD_HEIGHT / 2;
/** A sprite reaches this far beyond its card, for the glow and the selection frame. */
const MARGIN = 10;
const SANS = "Inter, ui-sans-serif, system-ui, sans-serif";
const MONO = '"JetBrains Mono", ui-monospace, "DejaVu Sans Mono", monospace';
const MARCH_CYCLE_MS = 800;
const PULSE_CYCLE_MS = 1600;
/** Sprites are drawn at zoom steps a quarter octave apart and scaled in between. */
const STEPS_PER_OCTAVE = 4;

/** The camera that shows `view` whole and centred in the area, as an SVG viewBox with "xMidYMid meet" would. */
export function cameraFor(view: ViewBox, width: number, height: number): DagCamera {
  const scale = view.width > 0 && view.height > 0 && width > 0 && height > 0 ? Math.min(width / view.width, height / view.height) : 1;
  return {
    scale,
    offsetX: (width - view.width * scale) / 2 - view.x * scale,
    offsetY: (height - view.height * scale) / 2 - view.y * scale,
  };
}

/** The opacity of an edge leaving a running card: 1, down to 0.35 half way through the cycle, and back. */
export function pulseOpacity(time: number): number {
  const phase = (time % PULSE_CYCLE_MS) / PULSE_CYCLE_MS;
  return 0.35 + 0.65 * (0.5 + 0.5 * Math.cos(2 * Math.PI * phase));
}

function zoomStep(pixelScale: number): number {
  return Math.pow(2, Math.round(Math.log2(pixelScale) * STEPS_PER_OCTAVE) / STEPS_PER_OCTAVE);
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function roundedRect(ctx: Context2D, x: number, y: number, width: number, height: number, radius: number): void {
  ctx.beginPath();
  ctx.roundRect(x, y, width, height, radius);
}

function drawCardFace(ctx: Context2D, node: DagNode, selected: boolean): void {
  const style = DAG_STATUS_STYLES[node.status];
  const face = cardFace(node);
  if (style.glow) {
    roundedRect(ctx, -3, -3, CARD_WIDTH + 6, CARD_HEIGHT + 6, 12);
    ctx.globalAlpha = 0.18;
    ctx.strokeStyle = style.glow;
    ctx.lineWidth = 6;
    ctx.stroke();
    ctx.globalAlpha = 1;
  }
  roundedRect(ctx, 0, 0, CARD_WIDTH, CARD_HEIGHT, 10);
  ctx.fillStyle = "#0f172a";
  ctx.fill();
  ctx.strokeStyle = style.outline;
  ctx.lineWidth = 1.5;
  ctx.stroke();
  if (selected) {
    roundedRect(ctx, -8, -8, CARD_WIDTH + 16, CARD_HEIGHT + 16, 15);
    ctx.setLineDash([6, 4]);
    ctx.strokeStyle = "#818cf8";
    ctx.lineWidth = 2;
    ctx.stroke();
    ctx.setLineDash([]);
  }
  roundedRect(ctx, 10, 10, 30, 20, 4);
  ctx.globalAlpha = 0.2;
  ctx.fillStyle = style.outline;
  ctx.fill();
  ctx.globalAlpha = 1;

  const text = (value: string, x: number, y: number, font: string, color: string, align: CanvasTextAlign = "left") => {
    ctx.font = font;
    ctx.fillStyle = color;
    ctx.textAlign = align;
    ctx.fillText(value, x, y);
  };
  text(face.statusMark, 25, 24, `9px ${MONO}`, style.outline, "center");
  text(face.title, 48, 24, `600 12px ${SANS}`, "#e2e8f0");
  text(face.id, 10, 44, `9px ${MONO}`, "#64748b");
  ctx.beginPath();
  ctx.arc(18, 62, 8, 0, Math.PI * 2);
  ctx.fillStyle = face.badge.color;
  ctx.fill();
  text(face.badge.letter, 18, 65.5, `700 9px ${SANS}`, "#fff", "center");
  text(face.model, 32, 66, `10px ${MONO}`, "#94a3b8");
  text(face.footer, 10, 96, `9px ${SANS}`, "#94a3b8");
  if (face.error) text(face.error, CARD_WIDTH - 10, 96, `9px ${SANS}`, "#f87171", "right");
  if (face.marks) text(face.marks, CARD_WIDTH - 10, 24, `10px ${SANS}`, "#fbbf24", "right");
}

function faceKey(node: DagNode, selected: boolean): string {
  return JSON.stringify([node.status, selected, node.title, node.id, node.provider, node.model, node.agentRole, node.attempts, node.error, node.verdict, node.judgeWinner, node.isDynamic]);
}

interface Sprite {
  key: string;
  surface: HTMLCanvasElement | OffscreenCanvas;
}

const documentSurface: SurfaceFactory = (width, height) => {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One painted frame: the canvas, what was drawn on it and where, in device pixels. */
interface Picture {
  ctx: CanvasRenderingContext2D;
  nodes: readonly DagNode[];
  edges: readonly DagEdge[];
  selectedId: string | null;
  scale: number;
  ratio: number;
  width: number;
  height: number;
  time: number;
  x: number;
  y: number;
}

/**
 * How far `next` moved the picture `last` left on the same canvas, in whole device pixels, when
 * nothing else changed and some of it is still in sight; null when it must be drawn anew.
 */
function scrollBetween(last: Picture, next: Picture): { x: number; y: number } | null {
  const same =
    last.ctx === next.ctx && last.nodes === next.nodes && last.edges === next.edges && last.selectedId === next.selectedId &&
    last.scale === next.scale && last.ratio === next.ratio && last.width === next.width && last.height === next.height && last.time === next.time;
  if (!same) return null;
  const x = Math.round(next.x - last.x);
  const y = Math.round(next.y - last.y);
  // A camera offset of whole CSS pixels still picks up rounding in the last bits.
  const whole = Math.abs(next.x - last.x - x) < 1e-6 && Math.abs(next.y - last.y - y) < 1e-6;
  if (!whole || Math.abs(x) >= next.width || Math.abs(y) >= next.height) return null;
  return { x, y };
}

/** The graph's ground; the canvas is opaque, so the page copies it instead of blending it. */
export const DAG_BACKGROUND = "#020617";

export class DagPainter {
  private sprites = new Map<string, Sprite>();
  private spriteStep = 0;
  /** Sprites drawn so far; a frame that only moves the camera draws none. */
  rasterised = 0;
  /** What the canvas shows since the last paint. */
  private last: Picture | null = null;
  private backdrop: { surface: HTMLCanvasElement | OffscreenCanvas; ctx: Context2D } | null = null;

  constructor(private readonly createSurface: SurfaceFactory = documentSurface) {}

  /** Forget every sprite (a font arrived, so the cards are drawn again). */
  clear(): void {
    this.sprites.clear();
    this.last = null;
  }

  paint(ctx: CanvasRenderingContext2D, scene: DagScene, camera: DagCamera, size: DagSurfaceSize, time: number): void {
    const width = Math.round(size.width * size.ratio);
    const height = Math.round(size.height * size.ratio);
    const picture: Picture = { ctx, nodes: scene.nodes, edges: scene.edges, selectedId: scene.selectedId, scale: camera.scale, ratio: size.ratio, width, height, time, x: camera.offsetX * size.ratio, y: camera.offsetY * size.ratio };
    const shift = this.last ? scrollBetween(this.last, picture) : null;
    this.last = picture;
    if (shift && shift.x === 0 && shift.y === 0) return;
    // Moved by whole pixels only: the picture is moved and only the strips it uncovered are drawn.
    // It goes through a canvas kept for it: drawn onto itself, a canvas is copied into new memory each time.
    const held = shift ? this.backdropOf(width, height) : null;
    if (!shift || !held) {
      this.paintArea(ctx, scene, camera, size, time, { x: 0, y: 0, width, height });
      return;
    }
    held.ctx.drawImage(ctx.canvas, 0, 0);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(held.surface, shift.x, shift.y);
    if (shift.x !== 0) this.paintArea(ctx, scene, camera, size, time, { x: shift.x > 0 ? 0 : width + shift.x, y: 0, width: Math.abs(shift.x), height });
    if (shift.y !== 0) this.paintArea(ctx, scene, camera, size, time, { x: 0, y: shift.y > 0 ? 0 : height + shift.y, width, height: Math.abs(shift.y) });
  }

  /** Draws the part of the picture in `area` (device pixels), and nothing outside it. */
  private paintArea(ctx: CanvasRenderingContext2D, scene: DagScene, camera: DagCamera, size: DagSurfaceSize, time: number, area: Area): void {
    const { ratio } = size;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(area.x, area.y, area.width, area.height);
    ctx.clip();
    ctx.fillStyle = DAG_BACKGROUND;
    ctx.fillRect(area.x, area.y, area.width, area.height);
    const pixelScale = camera.scale * ratio;
    if (pixelScale > 0) this.paintScene(ctx, scene, camera, ratio, time, area);
    ctx.restore();
  }

  private paintScene(ctx: CanvasRenderingContext2D, scene: DagScene, camera: DagCamera, ratio: number, time: number, area: Area): void {
    const pixelScale = camera.scale * ratio;
    const visible = {
      left: (area.x / ratio - camera.offsetX) / camera.scale,
      top: (area.y / ratio - camera.offsetY) / camera.scale,
      right: ((area.x + area.width) / ratio - camera.offsetX) / camera.scale,
      bottom: ((area.y + area.height) / ratio - camera.offsetY) / camera.scale,
    };
    const inSight = (left: number, top: number, right: number, bottom: number) =>
      right >= visible.left && left <= visible.right && bottom >= visible.top && top <= visible.bottom;

    ctx.setTransform(pixelScale, 0, 0, pixelScale, camera.offsetX * ratio, camera.offsetY * ratio);
    this.paintEdges(ctx, scene, time, inSight);

    const step = zoomStep(pixelScale);
    if (step !== this.spriteStep) {
      this.sprites.clear();
      this.spriteStep = step;
    }
    if (this.sprites.size > scene.nodes.length) this.forgetGone(scene);
    const stretch = pixelScale / step;
    for (const node of scene.nodes) {
      const left = node.x - HALF_W;
      const top = node.y - HALF_H;
      if (!inSight(left - MARGIN, top - MARGIN, left + CARD_WIDTH + MARGIN, top + CARD_HEIGHT + MARGIN)) continue;
      const sprite = this.sprite(node, node.id === scene.selectedId, step);
      if (sprite) {
        ctx.setTransform(stretch, 0, 0, stretch, (camera.offsetX + (left - MARGIN) * camera.scale) * ratio, (camera.offsetY + (top - MARGIN) * camera.scale) * ratio);
        ctx.drawImage(sprite.surface, 0, 0);
      }
      if (node.status === "running") {
        ctx.setTransform(pixelScale, 0, 0, pixelScale, camera.offsetX * ratio, camera.offsetY * ratio);
        roundedRect(ctx, left - 4, top - 4, CARD_WIDTH + 8, CARD_HEIGHT + 8, 13);
        ctx.setLineDash([4, 4]);
        ctx.lineDashOffset = -16 * ((time % MARCH_CYCLE_MS) / MARCH_CYCLE_MS);
        ctx.strokeStyle = "#22d3ee";
        ctx.lineWidth = 1;
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.lineDashOffset = 0;
      }
    }
  }

  private paintEdges(ctx: CanvasRenderingContext2D, scene: DagScene, time: number, inSight: (l: number, t: number, r: number, b: number) => boolean): void {
    const pulse = pulseOpacity(time);
    for (const edge of scene.edges) {
      const from = scene.byId.get(edge.from);
      const to = scene.byId.get(edge.to);
      if (!from || !to) continue;
      const x1 = from.x;
      const y1 = from.y + HALF_H;
      const x2 = to.x;
      const y2 = to.y - HALF_H;
      if (!inSight(Math.min(x1, x2) - 20, Math.min(y1, y2) - 20, Math.max(x1, x2) + 20, Math.max(y1, y2) + 20)) continue;
      const style = DAG_STATUS_STYLES[from.status];
      ctx.globalAlpha = from.status === "running" ? pulse : 1;
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      ctx.setLineDash(style.dash ? style.dash.split(" ").map(Number) : []);
      ctx.strokeStyle = style.edge;
      ctx.lineWidth = style.edgeWidth;
      ctx.stroke();
      ctx.setLineDash([]);
      // The arrow head: 7 stroke widths long, its tip just past the line's end.
      const length = Math.hypot(x2 - x1, y2 - y1);
      if (length > 0) {
        const ux = (x2 - x1) / length;
        const uy = (y2 - y1) / length;
        const unit = 0.7 * style.edgeWidth;
        const tipX = x2 + ux * unit;
        const tipY = y2 + uy * unit;
        const baseX = tipX - ux * 10 * unit;
        const baseY = tipY - uy * 10 * unit;
        ctx.beginPath();
        ctx.moveTo(tipX, tipY);
        ctx.lineTo(baseX - uy * 5 * unit, baseY + ux * 5 * unit);
        ctx.lineTo(baseX + uy * 5 * unit, baseY - ux * 5 * unit);
        ctx.closePath();
        ctx.fillStyle = style.arrow;
        ctx.fill();
      }
    }
    ctx.globalAlpha = 1;
  }

  private sprite(node: DagNode, selected: boolean, step: number): Sprite | null {
    const key = faceKey(node, selected);
    const kept = this.sprites.get(node.id);
    if (kept && kept.key === key) return kept;
    const surface = kept?.surface ?? this.createSurface(Math.ceil((CARD_WIDTH + 2 * MARGIN) * step), Math.ceil((CARD_HEIGHT + 2 * MARGIN) * step));
    const ctx = surface?.getContext("2d") as Context2D | null | undefined;
    if (!surface || !ctx) return null;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, surface.width, surface.height);
    ctx.setTransform(step, 0, 0, step, MARGIN * step, MARGIN * step);
    ctx.textBaseline = "alphabetic";
    drawCardFace(ctx, node, selected);
    this.rasterised++;
    const sprite = { key, surface };
    this.sprites.set(node.id, sprite);
    return sprite;
  }

  /** The canvas a moved picture passes through, the size of the drawing area. */
  private backdropOf(width: number, height: number): { surface: HTMLCanvasElement | OffscreenCanvas; ctx: Context2D } | null {
    const kept = this.backdrop;
    if (kept && kept.surface.width === width && kept.surface.height === height) return kept;
    const surface = this.createSurface(width, height);
    const ctx = surface?.getContext("2d") as Context2D | null | undefined;
    this.backdrop = surface && ctx ? { surface, ctx } : null;
    return this.backdrop;
  }

  private forgetGone(scene: DagScene): void {
    for (const id of this.sprites.keys()) if (!scene.byId.has(id)) this.sprites.delete(id);
  }
}
