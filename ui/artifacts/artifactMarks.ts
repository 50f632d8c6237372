// The texts a tile and the viewer show about an artifact's checks: verdict,
// judge stamp, generation, model and tokens. Pure; the views only draw them.

import type { ArtifactRecord } from "../app/types";

export interface Verdict {
  status: "pass" | "fail" | "skip";
  evaluator?: string;
  reason?: string;
  detail?: string;
  evidence?: Record<string, unknown>;
}

export interface JudgeStamp {
  kind?: string;
  rank?: number;
  isWinner?: boolean;
  panel?: unknown;
  critique?: string;
}

export interface TokenUsage {
  inputTokens?: number;
  outputTokens?: number;
  totalTokens?: number;
}

export interface Mark {
  text: string;
  title?: string;
  tone: "pass" | "fail" | "neutral" | "winner";
}

/** How many characters of a streamed text a tile shows. */
export const STREAM_TAIL_CHARS = 700;

export function verdictOf(artifact: ArtifactRecord | undefined): Verdict | undefined {
  const fitness = artifact?.metadata.fitness as Verdict | undefined;
  return fitness && typeof fitness === "object" && typeof fitness.status === "string" ? fitness : undefined;
}

export function judgeOf(artifact: ArtifactRecord | undefined): JudgeStamp | undefined {
  const judge = artifact?.metadata.judge as JudgeStamp | undefined;
  return judge && typeof judge === "object" ? judge : undefined;
}

export function usageOf(artifact: ArtifactRecord | undefined): TokenUsage | undefined {
  const usage = artifact?.metadata.usage as TokenUsage | undefined;
  return usage && typeof usage === "object" ? usage : undefined;
}

/** The streamed text as a tile shows it: its last 700 characters after "…" when longer. */
export function streamTail(text: string): string {
  return text.length > STREAM_TAIL_CHARS ? "…" + text.slice(-STREAM_TAIL_CHARS) : text;
}

/** The crown's tooltip. */
export function winnerTitle(judge: JudgeStamp): string {
  return judge.critique ? "Judge-panel winner — " + judge.critique : "Judge-panel winner";
}

/** The tile's verdict mark ("✓" or "✗") with its tooltip; none for a skipped or absent verdict. */
export function tileVerdictMark(verdict: Verdict | undefined): { text: string; title: string } | null {
  if (verdict?.status === "pass") return { text: "✓", title: "Passed automated verification" };
  if (verdict?.status === "fail")
    return { text: "✗", title: "Failed verification" + (verdict.reason ? " — " + verdict.reason : "") };
  return null;
}

/** Tokens in thousands with one decimal and "k tok": total, else input + output; none without a total or output count. */
export function tokenText(usage: TokenUsage | undefined): string | null {
  if (!usage || (typeof usage.totalTokens !== "number" && typeof usage.outputTokens !== "number")) return null;
  const tokens = typeof usage.totalTokens === "number" ? usage.totalTokens : (usage.inputTokens ?? 0) + (usage.outputTokens ?? 0);
  return (tokens / 1000).toFixed(1) + "k tok";
}

function panelText(panel: unknown): string {
  if (typeof panel === "string") return panel;
  if (Array.isArray(panel)) return panel.map(String).join(", ");
  return panel === undefined || panel === null ? "" : JSON.stringify(panel);
}

/** The viewer's marks row; empty when the artifact has no verdict, judge stamp, usage or model. */
export function viewerMarks(artifact: ArtifactRecord): Mark[] {
  const verdict = verdictOf(artifact);
  const judge = judgeOf(artifact);
  const usage = usageOf(artifact);
  const model = artifact.metadata.modelUsed;
  if (!verdict && !judge && !usage && !model) return [];
  const marks: Mark[] = [];
  if (verdict?.status === "pass") marks.push({ text: "VERIFIED ✓", title: verdict.detail || verdict.evaluator, tone: "pass" });
  if (verdict?.status === "fail") marks.push({ text: "FAILED ✗", title: verdict.reason, tone: "fail" });
  if (verdict?.status === "skip") marks.push({ text: "UNGATED", title: verdict.reason, tone: "neutral" });
  if (judge?.isWinner) marks.push({ text: "JUDGE WINNER", tone: "winner" });
  else if (typeof judge?.rank === "number" && judge.rank >= 0)
    marks.push({ text: "rank #" + (judge.rank + 1), title: "Judge panel: " + panelText(judge.panel), tone: "neutral" });
  if (typeof artifact.metadata.generation === "number") marks.push({ text: "gen " + artifact.metadata.generation, tone: "neutral" });
  if (model) marks.push({ text: model, tone: "neutral" });
  const tokens = tokenText(usage);
  if (tokens) marks.push({ text: tokens, tone: "neutral" });
  return marks;
}
