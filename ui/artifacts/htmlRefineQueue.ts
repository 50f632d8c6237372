// The element-refine queue of the HTML viewer: jobs wait in order, one runs at
// a time, and none starts while a review waits. The rewrite itself is made in
// the core (`artifacts.refineHtml`); the page only reviews and keeps it.

import { core } from "../foundation/native";

export type RefineJobStatus = "pending" | "running" | "error";

export interface RefineJob {
  id: string;
  selector: string;
  outerHTML: string;
  instruction: string;
  modelId: string;
  modelLabel: string;
  status: RefineJobStatus;
  createdAt: number;
  error?: string;
}

export interface PendingReview {
  jobId: string;
  before: string;
  after: string;
  instruction: string;
  selector: string;
  outerHTML: string;
  modelId: string;
  modelLabel: string;
}

/** A model the refine panel offers. */
export interface RefineModel {
  id: string;
  label: string;
}

/** What the panel offers when no model is usable. */
export const BUNDLED_REFINE_MODEL: RefineModel = { id: "gemini-3-flash-preview", label: "Gemini 3 Flash (bundled)" };

export const EMPTY_FEEDBACK = "The previous version missed the intent — try again.";

export function newJob(selector: string, outerHTML: string, instruction: string, model: RefineModel, now = Date.now()): RefineJob {
  return { id: Math.random().toString(36).slice(2, 10), selector, outerHTML, instruction, modelId: model.id, modelLabel: model.label, status: "pending", createdAt: now };
}

interface ListedModel {
  id: string;
  name?: string;
}

/** The usable models to choose from, and the one chosen at first: the code-generation route, else the first listed. */
export async function refineModels(): Promise<{ models: RefineModel[]; initialId: string }> {
  const [available, routing] = await Promise.all([
    core<ListedModel[]>("models.available").catch(() => [] as ListedModel[]),
    core<{ resolved?: Record<string, { id?: string } | null> }>("routing.get").catch(() => null),
  ]);
  const models = (available ?? []).map((model) => ({ id: model.id, label: model.name || model.id }));
  const routed = routing?.resolved?.CODE_GEN?.id;
  const listed = models.length > 0 ? models : [BUNDLED_REFINE_MODEL];
  return { models: listed, initialId: routed && listed.some((model) => model.id === routed) ? routed : listed[0]!.id };
}

/** The job to start now: the first pending one, when none runs and no review waits. */
export function jobToStart(jobs: readonly RefineJob[], reviewPending: boolean): RefineJob | null {
  if (reviewPending || jobs.some((job) => job.status === "running")) return null;
  return jobs.find((job) => job.status === "pending") ?? null;
}

/** The instruction of a retry with the reviewer's feedback. */
export function retryInstruction(instruction: string, feedback: string): string {
  return instruction + "\n\nFeedback from previous attempt: " + (feedback.trim() || EMPTY_FEEDBACK);
}

export function withStatus(jobs: readonly RefineJob[], id: string, status: RefineJobStatus, error?: string): RefineJob[] {
  return jobs.map((job) => (job.id === id ? { ...job, status, error } : job));
}

/** "Clear queue": every job but the running one goes. */
export function clearQueue(jobs: readonly RefineJob[]): RefineJob[] {
  return jobs.filter((job) => job.status === "running");
}

/** The whole document rewritten by the change to the chosen element; `callId` lets the call be cancelled. */
export async function refineHtml(request: { fullHtml: string; selector: string; outerHTML: string; instruction: string; modelId: string; callId: string }): Promise<string> {
  const answer = await core<{ html: string }>("artifacts.refineHtml", request);
  return answer.html;
}

/** Stops the refine call running under `callId`, so it is no longer paid for. */
export function cancelRefine(callId: string): void {
  core("artifacts.cancelRefine", { callId }).catch((error) => console.error("[HtmlViewer] the refine call could not be cancelled", error));
}

export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return "Unknown error";
}
