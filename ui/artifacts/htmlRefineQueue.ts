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
}

export const EMPTY_FEEDBACK = "The previous version missed the intent — try again.";

export function newJob(selector: string, outerHTML: string, instruction: string, now = Date.now()): RefineJob {
  return { id: Math.random().toString(36).slice(2, 10), selector, outerHTML, instruction, status: "pending", createdAt: now };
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

/** The whole document rewritten by the change to the chosen element. */
export async function refineHtml(request: { fullHtml: string; selector: string; outerHTML: string; instruction: string }): Promise<string> {
  const answer = await core<{ html: string }>("artifacts.refineHtml", request);
  return answer.html;
}

export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return "Unknown error";
}
