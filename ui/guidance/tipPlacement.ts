// Where a tip card goes: under the element it points at (or above it when it
// would run off the bottom), kept inside the window; floating in the corner
// when it points at nothing on the page.

const GAP = 12;
const EDGE = 16;
const FLOAT = 24;
const MAX_WIDTH = 340;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Placement = { mode: "anchored"; left: number; top: number; width: number } | { mode: "floating"; right: number; bottom: number; width: number };

/** Both the same place (placements are built with their fields in one order). */
export function samePlacement(a: Placement | null, b: Placement | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function tipWidth(windowWidth: number): number {
  return Math.min(MAX_WIDTH, windowWidth - 2 * EDGE);
}

export function placeTip(target: Rect | null, cardHeight: number, windowWidth: number, windowHeight: number): Placement {
  const width = tipWidth(windowWidth);
  if (!target) return { mode: "floating", right: FLOAT, bottom: FLOAT, width };
  let top = target.top + target.height + GAP;
  if (top + cardHeight > windowHeight - EDGE) top = Math.max(EDGE, target.top - GAP - cardHeight);
  let left = target.left;
  if (left + width > windowWidth - EDGE) left = windowWidth - EDGE - width;
  left = Math.max(EDGE, left);
  return { mode: "anchored", left, top, width };
}
