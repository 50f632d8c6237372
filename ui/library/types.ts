// Mirror types of the library's records as the core sends them.

import type { WorkflowMode } from "../app/types";

export interface Skill {
  id: string;
  name: string;
  intent: string;
  content: string;
  enabled: boolean;
}

export interface PromptTemplate {
  id: string;
  name: string;
  prompt: string;
  workflowMode: WorkflowMode;
  createdAt: number;
  useCount: number;
  lastUsedAt: number;
}

export interface OutcomeStats {
  wins: number;
  passes: number;
  total: number;
}

export interface InsightRecord {
  id: string;
  timestamp: number;
  runId: string;
  mode: string;
  promptSig: string[];
  variantCount: number;
  verifiedRate: number | null;
  roleStats: Record<string, OutcomeStats>;
  modelStats: Record<string, OutcomeStats>;
  costUsd?: number;
}

export interface InsightBias {
  runsConsidered: number;
  topRoles: { role: string; score: number; total: number }[];
  modelHint?: string;
  note: string;
}
