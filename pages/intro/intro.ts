// The intro page, shared by the desktop intro ("splash.html") and the web
// preview ("Zornes-intro.html"): the animated network, and `go`, its exit.

import { isDesktopShell } from "../../ui/foundation/desktopShell";
import { invoke } from "../../ui/foundation/native";
import {
  AUTO_REDIRECT_MS,
  BACKGROUND,
  EDGES,
  HUB,
  NEXT_URL,
  NODES,
  PREVIEW_NAVIGATE_MS,
  ROUTES,
  REVEAL_MS,
  edgeReveal,
  labelReveal,
  layoutNetwork,
  nodeReveal,
  quadraticPoint,
  revealProgress,
  type NetworkLayout,
} from "./network";
import { MAX_FRAME_MS, PACKET_FADE_MS, createPacketField, stepPackets, type PacketField, type Random } from "./packets";

const INTRO_KEYS = new Set(["Escape", "Enter", " "]);
const TEXT_COLOUR = "#e2e8f0";
const VIOLET = "rgb(167, 139, 250)";

export interface IntroOptions {
  /** The web preview navigates to the application; the desktop intro asks the shell to hand over. */
  preview: boolean;
  win?: Window;
  now?: () => number;
  random?: Random;
  setTimer?: (callback: () => void, ms: number) => void;
  requestFrame?: (callback: () => void) => void;
  navigate?: (url: string) => void;
}

export interface Intro {
  go(): void;
  readonly navigated: boolean;
}

/** Asks the shell to show the main window and close this one. */
async function finishDesktopIntro(): Promise<void> {
  if (!isDesktopShell()) {
    console.warn("intro_finished: native invoke unavailable; running as a browser preview");
    return;
  }
  try {
    await invoke("intro_finished");
  } catch (error) {
    console.error("intro_finished failed", error);
  }
}

/** Starts the intro on the page of `win`: timer, listeners and the frame loop. */
export function startIntro(options: IntroOptions): Intro {
  const win = options.win ?? window;
  const doc = win.document;
  const now = options.now ?? (() => win.performance.now());
  const random = options.random ?? Math.random;
  const setTimer = options.setTimer ?? ((callback, ms) => void win.setTimeout(callback, ms));
  const requestFrame = options.requestFrame ?? ((callback) => void win.requestAnimationFrame(callback));
  const navigate = options.navigate ?? ((url) => void (win.location.href = url));
  const skip = doc.getElementById("skip-intro");
  let navigated = false;

  const onKey = (event: KeyboardEvent) => {
    if (!INTRO_KEYS.has(event.key)) return;
    event.preventDefault();
    go();
  };
  const onSkip = (event: Event) => {
    event.stopPropagation();
    go();
  };
  const onClick = () => go();

  function go(): void {
    if (navigated) return;
    navigated = true;
    win.removeEventListener("keydown", onKey);
    skip?.removeEventListener("click", onSkip);
    doc.removeEventListener("click", onClick);
    doc.body.classList.add("intro-exit");
    if (options.preview) setTimer(() => navigate(NEXT_URL), PREVIEW_NAVIGATE_MS);
    else void finishDesktopIntro();
  }

  win.addEventListener("keydown", onKey);
  skip?.addEventListener("click", onSkip);
  doc.addEventListener("click", onClick);
  setTimer(go, AUTO_REDIRECT_MS);

  const canvas = doc.getElementById("intro-canvas") as HTMLCanvasElement | null;
  if (canvas) runAnimation(win, canvas, now, random, requestFrame);

  return {
    go,
    get navigated() {
      return navigated;
    },
  };
}

/** The frame loop: relayout on resize, advance the packets, draw. */
function runAnimation(
  win: Window,
  canvas: HTMLCanvasElement,
  now: () => number,
  random: Random,
  requestFrame: (callback: () => void) => void,
): void {
  const start = now();
  let last = start;
  let layout: NetworkLayout | undefined;
  let context: CanvasRenderingContext2D | null = null;
  const field = createPacketField();

  const resize = () => {
    const width = win.innerWidth;
    const height = win.innerHeight;
    const ratio = Math.min(2, win.devicePixelRatio || 1);
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context?.setTransform(ratio, 0, 0, ratio, 0, 0);
    layout = layoutNetwork(width, height);
  };
  win.addEventListener("resize", resize);

  const frame = () => {
    if (!context) {
      context = canvas.getContext("2d");
      resize();
    }
    const time = now();
    const elapsed = time - start;
    const dt = Math.min(MAX_FRAME_MS, time - last);
    last = time;
    if (context && layout) {
      stepPackets(field, elapsed, dt, layout.edges.map((edge) => edge.length), random);
      drawFrame(context, layout, field, elapsed);
    }
    requestFrame(frame);
  };
  requestFrame(frame);
}

function drawFrame(ctx: CanvasRenderingContext2D, layout: NetworkLayout, field: PacketField, elapsed: number): void {
  const { width, height, scale, points } = layout;
  const revealT = revealProgress(elapsed);
  ctx.globalAlpha = 1;
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, width, height);

  // Lines.
  ctx.lineCap = "round";
  EDGES.forEach((edge, index) => {
    const placed = layout.edges[index]!;
    const reveal = edgeReveal(revealT, placed);
    if (reveal === 0) return;
    const route = ROUTES[edge.route]!;
    const colour = edge.fast ? route.fastStroke : route.slowStroke;
    const lineWidth = (edge.fast ? 2.2 : 1.5) * scale;
    ctx.beginPath();
    ctx.moveTo(placed.start.x, placed.start.y);
    ctx.quadraticCurveTo(placed.control.x, placed.control.y, placed.end.x, placed.end.y);
    ctx.strokeStyle = colour;
    ctx.lineWidth = lineWidth;
    ctx.globalAlpha = 0.95 * reveal;
    ctx.stroke();
    if (edge.fast && reveal > 0.5) {
      ctx.lineWidth = lineWidth * 0.45;
      ctx.globalAlpha = reveal * (0.15 + 0.08 * Math.sin(0.002 * elapsed + 0.7 * index));
      ctx.stroke();
    }
  });

  // Nodes.
  NODES.forEach((node, index) => {
    const reveal = nodeReveal(revealT, node);
    if (reveal === 0) return;
    const point = points[index]!;
    const radius = (index === HUB ? 5.5 : 2.8) * scale;
    const flash = field.flash.get(index) ?? 0;
    if (flash > 0.1) {
      ctx.globalAlpha = reveal;
      ctx.beginPath();
      ctx.arc(point.x, point.y, radius + (1 + 4 * flash * scale), 0, Math.PI * 2);
      ctx.strokeStyle = "rgba(226, 232, 240, 0.35)";
      ctx.lineWidth = 1.2;
      ctx.stroke();
    }
    ctx.globalAlpha = reveal;
    ctx.beginPath();
    ctx.arc(point.x, point.y, radius, 0, Math.PI * 2);
    if (index === HUB) {
      ctx.fillStyle = "rgba(226, 232, 240, 0.92)";
      ctx.fill();
      ctx.strokeStyle = "rgba(94, 234, 212, 0.4)";
      ctx.lineWidth = 2;
      ctx.stroke();
      const pulse = 0.6 + 0.4 * Math.sin(0.003 * elapsed);
      ctx.globalAlpha = reveal * 0.15 * pulse;
      ctx.beginPath();
      ctx.arc(point.x, point.y, radius + 8 * scale * pulse, 0, Math.PI * 2);
      ctx.strokeStyle = VIOLET;
      ctx.lineWidth = 1.2;
      ctx.stroke();
    } else {
      ctx.fillStyle = "rgba(148, 163, 184, 0.75)";
      ctx.fill();
    }
  });

  // Label under the hub.
  const label = labelReveal(revealT);
  if (label > 0) {
    const hub = points[HUB]!;
    const nameY = hub.y + 18 * scale;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillStyle = TEXT_COLOUR;
    ctx.shadowColor = "rgba(0, 0, 0, 0.8)";
    ctx.shadowBlur = 8;
    ctx.globalAlpha = label;
    ctx.font = `600 ${Math.max(14, 18 * scale)}px system-ui, sans-serif`;
    ctx.fillText("ZORNES", hub.x, nameY);
    ctx.globalAlpha = label * 0.45;
    ctx.font = `400 ${Math.max(9, 10 * scale)}px system-ui, sans-serif`;
    ctx.fillText("KESTRIVEL", hub.x, nameY + 14 * scale);
    ctx.shadowBlur = 0;
    ctx.shadowColor = "transparent";
  }

  // Packets, fading in after the reveal.
  const fade = Math.min(1, Math.max(0, (elapsed - REVEAL_MS) / PACKET_FADE_MS));
  if (fade === 0) return;
  for (const packet of field.packets) {
    const edge = EDGES[packet.edge]!;
    const placed = layout.edges[packet.edge]!;
    const route = ROUTES[edge.route]!;
    const at = quadraticPoint(placed.start, placed.control, placed.end, packet.forward ? packet.t : 1 - packet.t);
    const radius = (edge.fast ? 2.6 : 2) * scale;
    const glowRadius = radius * (edge.fast ? 4 : 2.8);
    const glow = ctx.createRadialGradient(at.x, at.y, 0, at.x, at.y, glowRadius);
    glow.addColorStop(0, route.packetCore);
    glow.addColorStop(0.35, route.packetGlow);
    glow.addColorStop(1, "rgba(0, 0, 0, 0)");
    ctx.globalAlpha = fade;
    ctx.fillStyle = glow;
    ctx.beginPath();
    ctx.arc(at.x, at.y, glowRadius, 0, Math.PI * 2);
    ctx.fill();
    ctx.globalAlpha = fade * (edge.fast ? 0.95 : 0.65);
    ctx.fillStyle = "#ffffff";
    ctx.beginPath();
    ctx.arc(at.x, at.y, radius * 0.45, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}
