// Mirror types of the core's mission records.

export interface BudgetSpend {
  budgetUsd: number;
  spentUsd: number;
  remainingUsd: number;
  calls: number;
  byModel: Record<string, { calls: number; inputTokens: number; outputTokens: number; costUsd: number }>;
}

export interface Verdict {
  status: "pass" | "fail" | "skip";
  reason?: string;
  detail?: string;
  evidence?: unknown;
  evaluator?: string;
}

export interface MissionChampion {
  artifact_id: string;
  task_id: string;
  generation: number;
  kind: string;
  preview: string;
  fitness?: Verdict;
  judge?: { isWinner?: boolean; rank?: number; panel?: string };
  costUsd?: number;
}

export interface GenerationRollup {
  generation: number;
  run_id: string;
  startedAt: number;
  endedAt?: number;
  bestScore: number;
  passCount: number;
  failCount: number;
  skipCount: number;
  cumulativeSpendUsd: number;
}

export interface MissionRecord {
  id: string;
  prompt: string;
  name: string;
  budgetUsd: number;
  maxGenerations: number;
  status: "running" | "completed" | "budget_reached" | "stopped" | "error";
  stopReason?: string;
  createdAt: number;
  updatedAt: number;
  generations: GenerationRollup[];
  champions: MissionChampion[];
  spend?: BudgetSpend;
  run_ids: string[];
  error?: string;
}
