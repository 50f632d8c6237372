// Typed calls of the core's planning methods (src/core/planning/planning_methods.hpp).

import { core } from "../foundation/native";
import type { IntentDetection } from "./intentModes";

export interface PromptAnalysis {
  intent: IntentDetection;
  count: number | null;
  needsTool: boolean;
  medium: "html" | "markdown";
  /** Ids of the formats the prompt requests, in order of first mention. */
  formats: string[];
}

export interface PlannedQuery {
  query: string;
  angle: "primary" | "error" | "official-source" | "freshness" | "verification" | "comparison" | "open_research";
  priority: 1 | 2 | 3;
  rationale: string;
}

export interface QueryPlan {
  originalPrompt: string;
  primaryIntent: "troubleshooting" | "verification" | "comparison" | "freshness" | "docs" | "lookup" | "open_research";
  queries: PlannedQuery[];
  mustIncludeTerms: string[];
  optionalTerms: string[];
  freshnessRequired: boolean;
  citationRequired: boolean;
}

export interface AttachedFile {
  name: string;
  /** Empty when the file has none. */
  type: string;
  size: number;
  /** The decoded text of a text-like file; null when it could not be read. */
  text: string | null;
}

export function analyzePrompt(prompt: string): Promise<PromptAnalysis> {
  return core<PromptAnalysis>("planning.analyzePrompt", { prompt });
}

export function planQueries(prompt: string, currentYear?: number): Promise<QueryPlan> {
  return core<QueryPlan>("planning.queryPlan", currentYear === undefined ? { prompt } : { prompt, currentYear });
}

export async function attachmentBlock(attachments: AttachedFile[]): Promise<string> {
  return (await core<{ block: string }>("planning.attachmentBlock", { attachments })).block;
}

export type WorkflowMode = "create" | "research" | "writer";

export interface PreviewTask {
  task_id: string;
  title: string;
  role: string;
  kind: string;
  depends_on: string[];
  temperature?: number;
}

/** The deterministic plan a send would start from, with the steps a model would still take. */
export interface PlanPreview {
  mode: WorkflowMode;
  count: number;
  toolPath: boolean;
  medium: "html" | "markdown";
  formats: string[];
  intent: IntentDetection;
  /** "tool": one tool-using agent instead of a plan. */
  shape: "fan-out" | "writer" | "tool";
  /** Whether the angles come from the planner model and whether a model-written graph may replace the plan. */
  modelSteps: { angles: boolean; taskGraph: boolean };
  tasks: PreviewTask[];
  edges: { from: string; to: string }[];
  maxAgents: number | null;
  /** The research query plan when a web forage would be armed. */
  forage: QueryPlan | null;
}

export interface PreviewOptions {
  mode?: WorkflowMode;
  count?: number;
  compareBaseline?: boolean;
}

export function previewPlan(prompt: string, options: PreviewOptions = {}): Promise<PlanPreview> {
  return core<PlanPreview>("planning.previewPlan", { prompt, ...options });
}
