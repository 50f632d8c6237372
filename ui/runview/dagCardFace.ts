// What one task card of the graph says: the texts in their places and the
// tooltip. Pure; the painter draws it and the card's button carries the names.

import type { DagNode } from "./dagLayout";
import { cut, providerBadge } from "./dagStyles";

export interface CardFace {
  /** The first three letters of the status, in capitals. */
  statusMark: string;
  title: string;
  id: string;
  badge: { letter: string; color: string };
  model: string;
  /** The role, with " · attempt n" once tried. */
  footer: string;
  error: string | null;
  /** From right to left: "DYN", the winner's crown, the verdict's tick or cross; empty when none. */
  marks: string;
}

export function cardFace(node: DagNode): CardFace {
  const marks = [node.isDynamic && "DYN", node.judgeWinner && "♛", node.verdict === "pass" ? "✓" : node.verdict === "fail" ? "✗" : null].filter(
    Boolean,
  ) as string[];
  return {
    statusMark: node.status.slice(0, 3).toUpperCase(),
    title: cut(node.title, 22),
    id: cut(node.id, 34),
    badge: providerBadge(node.provider),
    model: cut(node.model, 22),
    footer: node.agentRole + (node.attempts > 0 ? ` · attempt ${node.attempts}` : ""),
    error: node.error ? cut(node.error, 18) : null,
    marks: [...marks].reverse().join(" "),
  };
}

export function cardName(node: DagNode): string {
  return `${node.title} — ${node.status}`;
}

export function cardTooltip(node: DagNode): string {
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
