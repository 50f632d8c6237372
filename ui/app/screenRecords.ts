// The records the screen holds for its operations: the run the resume dialog
// is open for, the header's spend figures and the composer's last caret. They
// sit below the screen and the code that fills them, so neither imports the
// other for its types.

import type { RunRecord } from "./types";

export interface ResumeAudit {
  eligible: number;
  blocked: number;
  alreadyDone: number;
}

/** The run the resume dialog is open for, with its audit (null when it could not be computed). */
export interface ResumeTarget {
  run: RunRecord;
  audit: ResumeAudit | null;
}

/** The open run's cost, and its budget while one applies. */
export interface RunSpend {
  runId: string;
  costUsd: number;
  budgetUsd: number | null;
}

/** Where the composer's caret was when the focus left it. */
export interface ComposerCaret {
  start: number;
  end: number;
  /** The text the caret was in. */
  text: string;
}
