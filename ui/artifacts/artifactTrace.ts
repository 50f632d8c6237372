// The provenance events of an artifact: the chunk timeline of the chunked run it
// came from, else a short list built from its own record and the current route.

import type { ArtifactMetadata, ArtifactRecord } from "../app/types";
import { markovianEconomy } from "../chunked/chunkedFormat";
import type { MarkovianRun } from "../chunked/types";

export type TraceTone = "neutral" | "success" | "warning";

export interface TraceEvent {
  offset: string;
  tag: string;
  tone: TraceTone;
  text: string;
}

/** The model routed now to code generation, with its provider's display name. */
export interface CodeRoute {
  providerName: string;
  modelId: string;
}

const offset = (ms: number) => "+" + Math.round(ms) + "ms";
const grouped = (n: number) => Math.round(n).toLocaleString("en-US");

/** 640ms, 12s, 5m, 3h or 2d. */
export function formatAge(ms: number): string {
  if (ms < 1000) return Math.round(ms) + "ms";
  const seconds = ms / 1000;
  if (seconds < 60) return Math.round(seconds) + "s";
  const minutes = seconds / 60;
  if (minutes < 60) return Math.round(minutes) + "m";
  const hours = minutes / 60;
  if (hours < 24) return Math.round(hours) + "h";
  return Math.round(hours / 24) + "d";
}

/** The chain's events; `meta` says why it ended short or early, when the artifact records it. */
export function chunkedTrace(run: MarkovianRun, meta?: Pick<ArtifactMetadata, "markovianIncompleteReason" | "markovianEndNote">): TraceEvent[] {
  const chunks = run.chunks ?? [];
  const count = chunks.length;
  const events: TraceEvent[] = [
    { offset: offset(0), tag: "MODE", tone: "neutral", text: `${run.mode} · ${run.modelId || "routed model"} · ${count} chunks` },
  ];
  chunks.forEach((chunk, index) => {
    const at = index === 0 ? 0 : run.durationMs * (chunks[index - 1]!.id / count);
    events.push({
      offset: offset(at),
      tag: "CHUNK" + chunk.id,
      tone: "neutral",
      text: `${chunk.tokens} tokens · carryover ${(chunk.carryover ?? "").length} chars`,
    });
  });
  const economy = markovianEconomy(run);
  if (run.completed && meta?.markovianEndNote) {
    events.push({ offset: offset(run.durationMs), tag: "END", tone: "neutral", text: meta.markovianEndNote });
  }
  const done: TraceEvent = run.completed
    ? economy.saved > 0
      ? { offset: offset(run.durationMs), tag: "DONE", tone: "success", text: `complete · saved ${grouped(economy.saved)} tokens (${economy.savingsPct}%)` }
      : { offset: offset(run.durationMs), tag: "DONE", tone: "success", text: `complete · single pass · ${grouped(economy.used)} tokens` }
    : { offset: offset(run.durationMs), tag: "DONE", tone: "warning", text: "incomplete · " + (meta?.markovianIncompleteReason || "final marker not received") };
  events.push(done);
  return events;
}

export function syntheticTrace(artifact: ArtifactRecord, route: CodeRoute | null, now: number): TraceEvent[] {
  const meta = artifact.metadata ?? ({} as ArtifactRecord["metadata"]);
  const seed = meta.isDynamic
    ? "dynamic spawn — forked from parent context"
    : meta.isFinal
      ? "consolidated artifact seeded from variant blackboard"
      : "prompt forked from parent context";
  const events: TraceEvent[] = [
    { offset: offset(0), tag: "SEED", tone: "neutral", text: seed },
    { offset: offset(0), tag: "ROUTE", tone: "neutral", text: route ? `current route → ${route.providerName} · ${route.modelId}` : "no model routed" },
  ];
  if (meta.taskId) {
    events.push({ offset: offset(0), tag: "TASK", tone: "neutral", text: `task ${meta.taskId}` + (meta.runId ? ` · run ${meta.runId}` : "") });
  }
  events.push({
    offset: offset(Math.max(0, artifact.updatedAt - artifact.createdAt)),
    tag: "DONE",
    tone: "success",
    text: artifact.version > 1 ? `version ${artifact.version} · last refined ${formatAge(Math.max(0, now - artifact.updatedAt))} ago` : "render complete",
  });
  return events;
}
