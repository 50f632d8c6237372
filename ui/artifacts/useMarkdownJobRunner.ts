// Runs the Markdown refine jobs: one at a time, in order, each over the
// document as it stands when the job starts. Page thread only.

import type { Dispatch, StateUpdater } from "preact/hooks";
import { useEffect, useRef } from "preact/hooks";
import type { MarkdownJob } from "./markdownJobs";
import { refineMarkdown, remapSelection, truncationNote } from "./markdownRefine";

/** Starts the first pending job while none runs; a job done opens its review unless it was removed meanwhile. */
export function useMarkdownJobRunner(jobs: MarkdownJob[], setJobs: Dispatch<StateUpdater<MarkdownJob[]>>, doc: string, onReviewReady: (jobId: string) => void): void {
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const jobsRef = useRef(jobs);
  jobsRef.current = jobs;
  useEffect(() => {
    if (jobs.some((job) => job.status === "running")) return;
    const job = jobs.find((entry) => entry.status === "pending" && !entry.preview);
    if (!job) return;
    const before = doc;
    const update = (change: Partial<MarkdownJob>) => live.current && setJobs((list) => list.map((entry) => (entry.id === job.id ? { ...entry, ...change } : entry)));
    setJobs((list) => list.map((entry) => (entry.id === job.id ? { ...entry, status: "running" } : entry)));
    void (async () => {
      try {
        const selection = remapSelection(job.selection, before);
        const answer = await refineMarkdown({ fullMarkdown: before, selection, mode: job.mode, instruction: job.instruction });
        update({ status: "done", preview: { ...answer, before, notes: truncationNote(before, answer.refinedMarkdown, job.instruction) } });
        // A job removed while its call ran opens no review.
        if (live.current && jobsRef.current.some((entry) => entry.id === job.id)) onReviewReady(job.id);
      } catch (error) {
        update({ status: "error", error: error instanceof Error && error.message ? error.message : "Refine failed" });
      }
    })();
  }, [jobs]);
}
