// A Markdown refine job: one request to rewrite the document around a
// selection, queued, run one at a time, and reviewed as a diff when done.

import type { MarkdownSelection } from "./markdownRefine";

export type JobMode = "comment" | "dice";

export interface MarkdownJob {
  id: string;
  selection: MarkdownSelection;
  mode: JobMode;
  instruction: string;
  modelLabel: string;
  status: "pending" | "running" | "done" | "error";
  preview?: { refinedMarkdown: string; truncated: boolean; notes?: string; before: string };
  error?: string;
}

export const newJobId = () => "mr-" + Math.random().toString(36).slice(2, 9).padEnd(7, "0");
