import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { LiveRunView, RunRecord, RunStatus, TaskStatus } from "../app/types";
import { CARD_HEIGHT, CARD_WIDTH, fitView, INITIAL_VIEW, layoutDag, layoutExtent, zoomView, type DagNode, type ViewBox } from "./dagLayout";
import { cut, DAG_STATUS_STYLES, providerBadge } from "./dagStyles";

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
/** The picture is painted one camera wide beyond each edge, so a drag moves painted pixels instead of repainting. */
const OVERSCAN = 1;
const SPAN = 1 + 2 * OVERSCAN;

function tooltip(node: DagNode): string {
  return [
    `${node.id} · ${node.title}`,
    `role: ${node.agentRole}`,
    `provider: ${node.provider} / ${node.model}`,
    `status: ${node.status}` + (node.attempts > 0 ? ` (attempt ${node.attempts})` : ""),
    ...(node.error ? [`error: ${node.error}`] : []),
    "",
    "Click to open artifact",
  ].join("\n");
}

const Card = memo(function Card({ node, selected, onOpen }: { node: DagNode; selected: boolean; onOpen: (id: string) => void }) {
  const style = DAG_STATUS_STYLES[node.status];
  const badge = providerBadge(node.provider);
  const marks = [node.isDynamic && "DYN", node.judgeWinner && "♛", node.verdict === "pass" ? "✓" : node.verdict === "fail" ? "✗" : null].filter(Boolean) as string[];
  const left = node.x - HALF_W;
  const top = node.y - HALF_H;
  return (
    <g
      role="button"
      tabIndex={0}
      aria-label={`${node.title} — ${node.status}`}
      data-task-id={node.id}
      class="cursor-pointer outline-none"
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onOpen(node.id);
        }
      }}
    >
      <title>{tooltip(node)}</title>
      {style.glow && <rect x={left - 3} y={top - 3} width={CARD_WIDTH + 6} height={CARD_HEIGHT + 6} rx={12} fill="none" stroke={style.glow} stroke-width={6} opacity={0.18} />}
      <rect x={left} y={top} width={CARD_WIDTH} height={CARD_HEIGHT} rx={10} fill="#0f172a" stroke={style.outline} stroke-width={1.5} />
      {node.status === "running" && (
        <rect x={left - 4} y={top - 4} width={CARD_WIDTH + 8} height={CARD_HEIGHT + 8} rx={13} fill="none" stroke="#22d3ee" stroke-width={1} stroke-dasharray="4 4" class="kz-dag-march" />
      )}
      {selected && <rect x={left - 8} y={top - 8} width={CARD_WIDTH + 16} height={CARD_HEIGHT + 16} rx={15} fill="none" stroke="#818cf8" stroke-width={2} stroke-dasharray="6 4" />}
      <rect x={left + 10} y={top + 10} width={30} height={20} rx={4} fill={style.outline} opacity={0.2} />
      <text x={left + 25} y={top + 24} text-anchor="middle" font-size={9} font-family="monospace" fill={style.outline}>
        {node.status.slice(0, 3).toUpperCase()}
      </text>
      <text x={left + 48} y={top + 24} font-size={12} font-weight={600} fill="#e2e8f0">
        {cut(node.title, 22)}
      </text>
      <text x={left + 10} y={top + 44} font-size={9} font-family="monospace" fill="#64748b">
        {cut(node.id, 34)}
      </text>
      <circle cx={left + 18} cy={top + 62} r={8} fill={badge.color} />
      <text x={left + 18} y={top + 65.5} text-anchor="middle" font-size={9} font-weight={700} fill="#fff">
        {badge.letter}
      </text>
      <text x={left + 32} y={top + 66} font-size={10} font-family="monospace" fill="#94a3b8">
        {cut(node.model, 22)}
      </text>
      <text x={left + 10} y={top + 96} font-size={9} fill="#94a3b8">
        {node.agentRole + (node.attempts > 0 ? ` · attempt ${node.attempts}` : "")}
      </text>
      {node.error && (
        <text x={left + CARD_WIDTH - 10} y={top + 96} text-anchor="end" font-size={9} fill="#f87171">
          {cut(node.error, 18)}
        </text>
      )}
      {marks.length > 0 && (
        <text x={left + CARD_WIDTH - 10} y={top + 24} text-anchor="end" font-size={10} fill="#fbbf24">
          {[...marks].reverse().join(" ")}
        </text>
      )}
    </g>
  );
});

/** The arrows; redrawn only when the layout changes, not while the camera moves. */
const Edges = memo(function Edges({ nodes, edges }: { nodes: Map<string, DagNode>; edges: { from: string; to: string }[] }) {
  return (
    <g>
      {edges.map((edge) => {
        const from = nodes.get(edge.from);
        const to = nodes.get(edge.to);
        if (!from || !to) return null;
        const style = DAG_STATUS_STYLES[from.status];
        return (
          <line
            key={edge.from + "→" + edge.to}
            x1={from.x}
            y1={from.y + HALF_H}
            x2={to.x}
            y2={to.y - HALF_H}
            stroke={style.edge}
            stroke-width={style.edgeWidth}
            stroke-dasharray={style.dash || undefined}
            marker-end={`url(#kz-arrow-${style.arrow.slice(1)})`}
            class={from.status === "running" ? "kz-dag-pulse" : undefined}
          />
        );
      })}
    </g>
  );
});

function Counters({ nodes }: { nodes: DagNode[] }) {
  const count = (status: TaskStatus) => nodes.filter((node) => node.status === status).length;
  const shown: TaskStatus[] = ["queued", "running", "done", ...(["failed", "aborted"] as TaskStatus[]).filter((status) => count(status) > 0)];
  return (
    <div class="absolute left-3 top-3 flex gap-2 font-mono text-[10px]" data-testid="dag-counters">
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
  const layer = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ViewBox>(INITIAL_VIEW);
  /** Screen pixels the layer is shifted by a drag not yet folded into the camera. */
  const shift = useRef({ x: 0, y: 0 });
  const moved = useRef(false);
  const fittedExtent = useRef({ width: -1, height: -1 });
  const shownRun = useRef<string | null | undefined>(undefined);
  const suppressClick = useRef(false);
  const drag = useRef<{ x: number; y: number; startX: number; startY: number; travelled: number } | null>(null);

  const aspect = () => {
    const box = frame.current?.getBoundingClientRect();
    return box && box.width > 0 && box.height > 0 ? box.width / box.height : FALLBACK_ASPECT;
  };
  const moveLayer = (x: number, y: number) => {
    shift.current = { x, y };
    if (layer.current) layer.current.style.transform = x === 0 && y === 0 ? "" : `translate(${x}px, ${y}px)`;
  };
  /** Folds the drag's shift into the camera; the layer is put back when the new camera is drawn. */
  const settleShift = () => {
    const { x, y } = shift.current;
    if (x === 0 && y === 0) return;
    shift.current = { x: 0, y: 0 };
    const box = frame.current!.getBoundingClientRect();
    // The camera as it is now: a wheel handler made at an earlier render calls this too.
    setView((current) => {
      const scale = box.width > 0 ? current.width / box.width : 1;
      return { ...current, x: current.x - x * scale, y: current.y - y * scale };
    });
  };
  useLayoutEffect(() => moveLayer(shift.current.x, shift.current.y), [view]);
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

  const colors = ["475569", "22d3ee", "34d399"];
  const painted = { x: view.x - OVERSCAN * view.width, y: view.y - OVERSCAN * view.height, width: SPAN * view.width, height: SPAN * view.height };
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
        moveLayer(shift.current.x + dx, shift.current.y + dy);
        const box = frame.current!.getBoundingClientRect();
        // Past half the painted margin the picture is drawn again around the new camera.
        if (Math.abs(shift.current.x) > (box.width * OVERSCAN) / 2 || Math.abs(shift.current.y) > (box.height * OVERSCAN) / 2) settleShift();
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
      <div
        ref={layer}
        class="absolute will-change-transform"
        style={{ left: `${-OVERSCAN * 100}%`, top: `${-OVERSCAN * 100}%`, width: `${SPAN * 100}%`, height: `${SPAN * 100}%` }}
      >
        <svg
          role="img"
          aria-label="Zorne task DAG"
          class="h-full w-full"
          viewBox={`${painted.x} ${painted.y} ${painted.width} ${painted.height}`}
          preserveAspectRatio="xMidYMid meet"
        >
          <defs>
            {colors.map((color) => (
              <marker key={color} id={`kz-arrow-${color}`} viewBox="0 0 10 10" refX={9} refY={5} markerWidth={7} markerHeight={7} orient="auto-start-reverse">
                <path d="M0 0L10 5L0 10z" fill={`#${color}`} />
              </marker>
            ))}
          </defs>
          <Edges nodes={byId} edges={layout.edges} />
          {layout.nodes.map((node) => (
            <Card key={node.id} node={node} selected={node.id === selectedTaskId} onOpen={onNodeClick} />
          ))}
        </svg>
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
