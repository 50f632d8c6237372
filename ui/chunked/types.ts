// The chunked engine's records as the core sends them.

export interface MarkovianConfig {
  chunkSize: number;
  maxChunks: number;
  carryoverTokens: number;
  overlapTokens: number;
}

export const DEFAULT_MARKOVIAN_CONFIG: MarkovianConfig = { chunkSize: 8000, maxChunks: 12, carryoverTokens: 256, overlapTokens: 128 };

/** Range and slider step of each setting. */
export const CONFIG_RANGES: Record<keyof MarkovianConfig, { min: number; max: number; step: number }> = {
  chunkSize: { min: 1000, max: 128000, step: 1000 },
  maxChunks: { min: 1, max: 32, step: 1 },
  carryoverTokens: { min: 128, max: 32768, step: 128 },
  overlapTokens: { min: 0, max: 4096, step: 64 },
};

export interface MarkovianChunk {
  id: number;
  tokens: number;
  carryover: string;
  content: string;
}

export interface MarkovianRun {
  id: string;
  timestamp: number;
  prompt: string;
  mode: "ARCHITECT" | "RESEARCH" | string;
  chunks: MarkovianChunk[];
  totalTokensUsed: number;
  totalTokensSaved: number;
  efficiencyPercent: number;
  durationMs: number;
  completed: boolean;
  modelId: string;
  reflection?: string;
  configSnapshot: MarkovianConfig;
}

export type MarkovianPhase = "idle" | "initializing" | "generating" | "compressing" | "reflecting" | "complete" | "error";

export interface MarkovianProgressState {
  isActive: boolean;
  phase: MarkovianPhase;
  phaseDetail: string;
  runId: string | null;
  mode: string | null;
  modelId: string | null;
  currentChunk: number;
  maxChunks: number;
  tokensUsed: number;
  tokensSaved: number;
  carryoverSize: number;
  startTime: number;
  lastUpdateTime: number;
  logs: { ts: number; phase: string; message: string }[];
  completedChunks: MarkovianChunk[];
  /** The last characters of the preview only; its whole estimate is `activeChunkPreviewTokens`. */
  activeChunkPreview: string;
  activeChunkPreviewTokens?: number;
  error?: string;
}

export const IDLE_PROGRESS: MarkovianProgressState = {
  isActive: false,
  phase: "idle",
  phaseDetail: "",
  runId: null,
  mode: null,
  modelId: null,
  currentChunk: 0,
  maxChunks: 0,
  tokensUsed: 0,
  tokensSaved: 0,
  carryoverSize: 0,
  startTime: 0,
  lastUpdateTime: 0,
  logs: [],
  completedChunks: [],
  activeChunkPreview: "",
};

export interface MarkovianEconomy {
  steps: number;
  used: number;
  standard: number;
  saved: number;
  savingsPct: number;
  singlePass: boolean;
}

export interface MarkovianEconomyTotals {
  runCount: number;
  chunkedCount: number;
  totalSteps: number;
  totalUsed: number;
  totalStandard: number;
  totalSaved: number;
  savingsPct: number;
}

export interface MarkovianCumulativeStats {
  totalRuns: number;
  completedRuns: number;
  totalTokensUsed: number;
  totalTokensSaved: number;
  averageEfficiency: number;
  totalChunksProcessed: number;
  lastRunTimestamp: number;
  efficiencyHistory: { timestamp: number; efficiency: number; tokensSaved: number }[];
}

export interface CurvePoint {
  step: number;
  standard: number;
  markovian: number;
}
