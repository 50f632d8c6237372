import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { LiveRunView, RunRecord, RunStatus, TaskStatus } from "../app/types";
import { CARD_HEIGHT, CARD_WIDTH, fitView, INITIAL_VIEW, layoutDag, layoutExtent, zoomView, type DagNode, type ViewBox } from "./dagLayout";
import { cardName, cardTooltip } from "./dagCardFace";
import { cameraFor, DagPainter, type DagCamera } from "./dagPainter";
import { DAG_STATUS_STYLES } from "./dagStyles";
import { onNextTick, TICK_MS } from "../foundation/frameTicker";

export interface DagViewProps {
  run: RunRecord | null;
  live: LiveRunView | null;
  selectedTaskId: string | null;
  onNodeClick: (taskId: string) => void;
}

const FALLBACK_ASPECT = 1280 / 720;
const DRAG_MOVES_CAMERA = 3;
const PRESS_IS_NOT_CLICK = 5;
const HALF_W = CARD_WIDTH / 2;
const HALF_H = CARD_HEIGHT / 2;
/**
 * Live changes and the running cards' marching frames and pulsing edges are painted at most this often;
 * a drag, a zoom or a selection is painted at the next display frame. Each paint copies the whole area.
 */
const LIVE_PAINT_MS = TICK_MS;

/** One card's button over the picture: it names the card, holds its tooltip and takes focus, clicks and keys. */
const CardButton = memo(function CardButton({ node }: { node: DagNode }) {
  return (
    <button
      type="button"
      aria-label={cardName(node)}
      title={cardTooltip(node)}
      data-task-id={node.id}
      data-status={node.status}
      class="absolute cursor-pointer rounded-[10px] bg-transparent outline-none focus-visible:ring-2 focus-visible:ring-indigo-400"
      style={{ left: node.x - HALF_W, top: node.y - HALF_H, width: CARD_WIDTH, height: CARD_HEIGHT }}
    />
  );
}, (a, b) => a.node.id === b.node.id && a.node.x === b.node.x && a.node.y === b.node.y && cardTooltip(a.node) === cardTooltip(b.node));

function Counters({ nodes }: { nodes: DagNode[] }) {
  const count = (status: TaskStatus) => nodes.filter((node) => node.status === status).length;
  const shown: TaskStatus[] = ["queued", "running", "done", ...(["failed", "aborted"] as TaskStatus[]).filter((status) => count(status) > 0)];
  return (
    // Bottom left: the graph's first tip opens under the view switch, over the top left corner.
    <div class="absolute bottom-3 left-3 flex gap-2 font-mono text-[10px]" data-testid="dag-counters">
      {shown.map((status) => (
        <span key={status} class="rounded bg-slate-900/80 px-1.5 py-0.5" style={{ color: DAG_STATUS_STYLES[status].outline }}>
          {status} {count(status)}
        </span>
      ))}
    </div>
  );
}

const hasEnded = (status: RunStatus) => status === "complete" || status === "error" || status === "cancelled";

/** The run's task graph: cards by depth, arrows for dependencies, pan, zoom and a click into the inspector. */
export function DagView({ run, live, selectedTaskId, onNodeClick }: DagViewProps) {
  const useLive = live !== null && (run === null || live.run_id === run.id);
  const layout = useMemo(
    () =>
      useLive
        ? // An ended run's last live view is drawn with its stored status: a run that never merges (the
          // tool path) still reads complete, and tasks left running when it was cancelled read aborted.
          layoutDag(live!.plan, live!.taskStates, live!.blackboard, run?.tasks, run && hasEnded(run.status) ? run.status : undefined)
        : layoutDag(run?.plan, run?.taskStates ?? {}, {}, run?.tasks, run?.status),
    [useLive ? live : null, run],
  );
  const byId = useMemo(() => new Map(layout.nodes.map((node) => [node.id, node])), [layout]);
  const frame = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const buttons = useRef<HTMLDivElement>(null);
  const painter = useRef<DagPainter | null>(null);
  const [view, setView] = useState<ViewBox>(INITIAL_VIEW);
  /** Screen pixels the picture is shifted by a drag not yet folded into the camera. */
  const shift = useRef({ x: 0, y: 0 });
  const moved = useRef(false);
  const fittedExtent = useRef({ width: -1, height: -1 });
  const shownRun = useRef<string | null | undefined>(undefined);
  const suppressClick = useRef(false);
  const drag = useRef<{ x: number; y: number; startX: number; startY: number; travelled: number } | null>(null);
  /** What the next frame paints; kept current by every render. */
  const scene = useRef({ layout, byId, selectedTaskId, view });
  scene.current = { layout, byId, selectedTaskId, view };
  const framePending = useRef<number | null>(null);
  /** Takes back the tick a live paint waits for. */
  const livePending = useRef<(() => void) | null>(null);
  const lastPaint = useRef(-Infinity);
  /** The moment the running cards' frames and edges are drawn at; it moves on only with a live paint, so a pan frame moves the picture as it is. */
  const animationTime = useRef(0);

  const aspect = () => {
    const box = frame.current?.getBoundingClientRect();
    return box && box.width > 0 && box.height > 0 ? box.width / box.height : FALLBACK_ASPECT;
  };
  const size = () => {
    const element = frame.current;
    return { width: element?.clientWidth ?? 0, height: element?.clientHeight ?? 0, ratio: window.devicePixelRatio || 1 };
  };
  const currentCamera = (): DagCamera => {
    const { width, height } = size();
    const camera = cameraFor(scene.current.view, width || 1280, height || 720);
    return { scale: camera.scale, offsetX: camera.offsetX + shift.current.x, offsetY: camera.offsetY + shift.current.y };
  };
  const paintNow = () => {
    framePending.current = null;
    lastPaint.current = performance.now();
    const element = canvas.current;
    const area = size();
    const camera = currentCamera();
    // The cards' buttons are invisible; moving 300 of them at every frame of a drag would cost more
    // than the picture, so they follow when the drag ends.
    if (buttons.current && !drag.current) buttons.current.style.transform = `matrix(${camera.scale}, 0, 0, ${camera.scale}, ${camera.offsetX}, ${camera.offsetY})`;
    if (!element || area.width === 0 || area.height === 0) return;
    const width = Math.round(area.width * area.ratio);
    const height = Math.round(area.height * area.ratio);
    if (element.width !== width || element.height !== height) {
      element.width = width;
      element.height = height;
    }
    const context = element.getContext("2d", { alpha: false });
    if (!context) return;
    painter.current ??= new DagPainter();
    const { layout: shown, byId: nodes, selectedTaskId: selected } = scene.current;
    painter.current.paint(context, { nodes: shown.nodes, edges: shown.edges, byId: nodes, selectedId: selected }, camera, area, animationTime.current);
    // The moment the picture's animation shows, for whoever compares two pictures of the canvas.
    const moment = String(animationTime.current);
    if (element.dataset.animationTime !== moment) element.dataset.animationTime = moment;
  };
  const requestPaint = () => {
    if (framePending.current !== null) return;
    framePending.current = requestAnimationFrame(paintNow);
  };
  /** Paints at a tick, with the run's other changes, once `LIVE_PAINT_MS` passed since the last paint. */
  const requestLivePaint = () => {
    if (livePending.current !== null) return;
    const due = () => {
      if (performance.now() - lastPaint.current < LIVE_PAINT_MS - TICK_MS / 2) {
        livePending.current = onNextTick(due);
        return;
      }
      livePending.current = null;
      animationTime.current = performance.now();
      requestPaint();
    };
    livePending.current = onNextTick(due);
  };
  const moveBy = (x: number, y: number) => {
    shift.current = { x, y };
    requestPaint();
  };
  /** Folds the drag's shift into the camera. */
  const settleShift = () => {
    const { x, y } = shift.current;
    if (x === 0 && y === 0) return;
    const box = frame.current!.getBoundingClientRect();
    // The camera as it is now: a wheel handler made at an earlier render calls this too.
    setView((current) => {
      const { scale } = cameraFor(current, box.width, box.height);
      return { ...current, x: current.x - x / scale, y: current.y - y / scale };
    });
    shift.current = { x: 0, y: 0 };
  };
  const fit = () => {
    moved.current = false;
    fittedExtent.current = layoutExtent(layout.nodes);
    setView(fitView(layout.nodes, aspect()));
  };

  useLayoutEffect(() => {
    const runId = run?.id ?? live?.run_id ?? null;
    const extent = layoutExtent(layout.nodes);
    const grew = extent.width > fittedExtent.current.width + 1 || extent.height > fittedExtent.current.height + 1;
    if (shownRun.current !== runId) {
      shownRun.current = runId;
      fit();
    } else if (grew && !moved.current) fit();
  }, [layout, run?.id, live?.run_id]);

  useLayoutEffect(() => requestPaint(), [view, selectedTaskId]);
  useLayoutEffect(() => requestLivePaint(), [layout]);

  const running = layout.nodes.some((node) => node.status === "running");
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(requestLivePaint, LIVE_PAINT_MS);
    return () => clearInterval(timer);
  }, [running]);

  useEffect(() => {
    const element = frame.current;
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    const repaintAll = () => {
      painter.current?.clear();
      requestPaint();
    };
    fonts?.addEventListener?.("loadingdone", repaintAll);
    const observer = element && typeof ResizeObserver === "function" ? new ResizeObserver(() => requestPaint()) : null;
    if (element) observer?.observe(element);
    return () => {
      fonts?.removeEventListener?.("loadingdone", repaintAll);
      observer?.disconnect();
      if (framePending.current !== null) cancelAnimationFrame(framePending.current);
      livePending.current?.();
      framePending.current = null;
      livePending.current = null;
    };
  }, [layout.nodes.length > 0]);

  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = element.getBoundingClientRect();
      const at = { fx: box.width > 0 ? (event.clientX - box.left) / box.width : 0.5, fy: box.height > 0 ? (event.clientY - box.top) / box.height : 0.5 };
      moved.current = true;
      settleShift();
      setView((current) => zoomView(current, event.deltaY < 0 ? 1 : -1, at, layoutExtent(layout.nodes).width, aspect()));
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [layout, layout.nodes.length > 0]);

  if (layout.nodes.length === 0)
    return (
      <div class="flex h-full flex-col items-center justify-center gap-1 text-center" data-testid="dag-empty">
        <p class="font-display text-sm text-text-strong">{run ? "No saved DAG for this run" : "No active zorne"}</p>
        <p class="max-w-md text-xs text-text-soft">
          {run ? "This run has no stored task topology — it may predate DAG persistence or used the direct execution path." : "Run a prompt — the live DAG appears here."}
        </p>
      </div>
    );

  const camera = currentCamera();
  return (
    <div
      ref={frame}
      class="relative h-full min-h-[420px] w-full touch-none select-none overflow-hidden bg-[#020617]"
      data-testid="dag-view"
      onPointerDown={(event) => {
        drag.current = { x: event.clientX, y: event.clientY, startX: event.clientX, startY: event.clientY, travelled: 0 };
      }}
      onPointerMove={(event) => {
        const from = drag.current;
        if (!from || event.buttons === 0) return;
        const dx = event.clientX - from.x;
        const dy = event.clientY - from.y;
        from.x = event.clientX;
        from.y = event.clientY;
        from.travelled = Math.hypot(event.clientX - from.startX, event.clientY - from.startY);
        if (from.travelled > DRAG_MOVES_CAMERA) moved.current = true;
        moveBy(shift.current.x + dx, shift.current.y + dy);
      }}
      onPointerUp={() => {
        if (drag.current && drag.current.travelled > PRESS_IS_NOT_CLICK) suppressClick.current = true;
        drag.current = null;
        settleShift();
      }}
      onClick={(event) => {
        if (suppressClick.current) {
          suppressClick.current = false;
          return;
        }
        const card = (event.target as Element).closest?.("[data-task-id]");
        if (card) onNodeClick(card.getAttribute("data-task-id")!);
      }}
    >
      <canvas ref={canvas} role="img" aria-label="Zorne task DAG" class="absolute inset-0 h-full w-full" />
      <div
        ref={buttons}
        class="absolute left-0 top-0 origin-top-left"
        style={{ transform: `matrix(${camera.scale}, 0, 0, ${camera.scale}, ${camera.offsetX}, ${camera.offsetY})` }}
      >
        {layout.nodes.map((node) => (
          <CardButton key={node.id} node={node} />
        ))}
      </div>
      <Counters nodes={layout.nodes} />
      <div class="absolute right-3 top-3 flex items-center gap-2">
        <span class="font-mono text-[9px] tracking-widest text-slate-500">DRAG TO PAN · SCROLL TO ZOOM</span>
        <button type="button" class="rounded border border-slate-700 bg-slate-900 px-2 py-1 text-[10px] text-slate-200" title="Reset camera to fit all nodes" onClick={fit}>
          Reset view
        </button>
      </div>
    </div>
  );
}
