// Mirror types of the run records the core keeps and sends (src/core/runs),
// and of the engine's run picture they carry.

export type RunStatus = "executing" | "planning" | "complete" | "error" | "cancelled";
export type TaskStatus = "queued" | "running" | "done" | "failed" | "aborted";
export type WorkflowMode = "create" | "research" | "writer";
export type ViewType = "grid" | "dag";

/** One task of a plan, as far as the screen reads it. */
export interface PlanTask {
  task_id: string;
  title?: string;
  description?: string;
  execution?: { agent_role?: string; priority?: number; allow_markovian?: boolean; allow_tools?: boolean };
  depends_on?: string[];
  done_when?: string;
  model_override?: string;
  output?: { kind?: string; schema_id?: string; max_tokens?: number };
  inputs?: { from_user_prompt?: boolean; from_blackboard?: string[] };
}

/** The agent a role runs as. */
export interface AgentSpec {
  role: string;
  provider: string;
  model: string;
  max_tokens_per_call?: number;
}

export interface Plan {
  run_id: string;
  tasks: PlanTask[];
  edges?: { from: string; to: string }[];
  agent_specs?: AgentSpec[];
  metadata?: Record<string, unknown> | null;
}

export interface TaskState {
  status: TaskStatus;
  attempts: number;
  assigned_agent_role: string;
  error?: string;
}

/** A blackboard entry. */
export interface Artifact {
  id: string;
  task_id: string;
  kind: string;
  content: string;
  timestamp?: number;
  metadata?: Record<string, unknown> | null;
}

/** Blackboard key → artifact, in insertion order. */
export type Blackboard = Record<string, Artifact>;

export interface RunTaskEntry {
  id: string;
  prompt: string;
  status: TaskStatus | "pending";
  artifacts: string[];
  createdAt: number;
  error?: string;
  attempts?: number;
}

export interface RunCost {
  costUsd: number;
  inputTokens: number;
  outputTokens: number;
  calls: number;
  estimatedCalls: number;
}

/** The telemetry fields a record keeps; the screen reads only a few. */
export interface StoredRunTelemetry {
  generations?: unknown[];
  evolution_stopped_reason?: string;
  verified_output_rate?: number | null;
  fitness_counts?: { pass: number; fail: number; skip: number };
  bracket_merge?: unknown;
  dynamic_agents_spawned?: number;
  dynamic_spawns?: unknown[];
  steering?: string[];
  failovers?: unknown[];
  time_budget?: unknown;
  budget?: { budgetUsd: number; spentUsd: number; hit: boolean };
  baseline?: unknown;
  cost?: unknown;
  insight?: unknown;
}

export interface RunUiState {
  selectedArtifactId?: string;
  compareIds?: string[];
  pinFilterActive?: true;
}

export interface RunRecord {
  id: string;
  name: string;
  prompt: string;
  status: RunStatus;
  workflowMode?: WorkflowMode;
  tasks: RunTaskEntry[];
  createdAt: number;
  updatedAt: number;
  plan?: Plan;
  taskStates?: Record<string, TaskState>;
  cost?: RunCost;
  telemetry?: StoredRunTelemetry;
  forageTrace?: Record<string, unknown>;
  uiState?: RunUiState;
  scheduled_from_id?: string;
  scheduled_source_run_id?: string;
  scheduled_occurrence_at?: number;
}

/** What the run list, the tabs and the header show of a stored run; the open run is read whole. */
export interface RunSummary {
  id: string;
  name: string;
  prompt: string;
  status: RunStatus;
  createdAt: number;
  updatedAt: number;
  /** The stored cost's `costUsd`, 0 without one. */
  spentUsd: number;
  /** Tasks whose entry is "failed". */
  failedTasks: number;
  scheduled_from_id?: string;
}

/** What a label of a run (tab, history row, question) reads; a summary and a whole record both carry it. */
export type RunLabelled = Pick<RunRecord, "id" | "name" | "prompt">;

export interface ArtifactMetadata {
  runId: string;
  taskId?: string;
  isDynamic?: boolean;
  markovianRunId?: string;
  /** Why the chunked chain stopped before its completion marker. */
  markovianIncompleteReason?: string;
  /** Why a complete chunked chain ended without its marker. */
  markovianEndNote?: string;
  fitness?: unknown;
  judge?: { kind: string; rank: number; isWinner: boolean; panel?: unknown; critique?: string };
  usage?: unknown;
  modelUsed?: string;
  providerUsed?: string;
  generation?: number;
  mergeRationale?: string;
  isFinal?: boolean;
  isSynthesis?: boolean;
  baseline?: boolean;
  executionResult?: boolean;
  retried?: boolean;
  pinned?: boolean;
}

export interface ArtifactRecord {
  id: string;
  name: string;
  type: string;
  content: string;
  createdAt: number;
  updatedAt: number;
  version: number;
  prompt: string;
  score: number;
  metadata: ArtifactMetadata;
  /** The stored revision this copy was read at; a save made from an older one is refused. */
  revision?: number;
}

/** The options the page may pass to `runs.send`; formats come from the prompt's "@format:" mentions. */
/** A file attached in the composer, its bytes as Base64. */
export interface ComposerAttachment {
  name: string;
  mimeType: string;
  size: number;
  data: string;
}

export interface SendOptions {
  workflowMode?: WorkflowMode;
  variantCount?: number;
  compareBaseline?: boolean;
  attachments?: { name: string; mimeType: string; data: string }[];
  /** Runs the prompt as a mission under this spend cap. */
  mission?: { budgetUsd: number; name: string };
}

export interface LiveRunView {
  run_id: string;
  plan: Plan;
  taskStates: Record<string, TaskState>;
  blackboard: Blackboard;
  streamingArtifacts?: Record<string, string>;
}

export interface RunProgress {
  done: number;
  total: number;
  status: "executing" | "complete";
  /** Once the run left the flight, the status its record says. */
  runStatus?: RunStatus;
}

/** The run whose plan is still being made, and whether planning waits on a model call. */
export interface RunPlanning {
  runId: string;
  waitingOnModel: boolean;
}

/** What `runs.state` answers. */
export interface RunsState {
  inFlight: boolean;
  activeRunId: string | null;
  progress: Record<string, RunProgress>;
  planning?: RunPlanning | null;
}

/** The open tabs, the current run and the view type, kept under "kestrivel_workspace_v1". */
export interface WorkspaceState {
  activeRunIds: string[];
  currentRunId: string | null;
  viewType: ViewType;
}

/** `runs.notice`: a notice line, or the error banner in its plain or "API key required" form. */
export interface RunNotice {
  kind: "notice" | "banner" | "api_key_required";
  text: string;
}

export interface Banner {
  text: string;
  apiKeyRequired: boolean;
}

/** What the run control answers for a run: paused, and the active steering directives. */
export interface RunControlState {
  paused: boolean;
  directives: string[];
}
