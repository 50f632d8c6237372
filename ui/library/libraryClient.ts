// The page's calls of the library's core methods. The page keeps no copy of a
// library record: it asks the core and redraws on "skills.changed",
// "prompts.changed" and "insights.changed".

import type { WorkflowMode } from "../app/types";
import { core } from "../foundation/native";
import type { InsightBias, InsightRecord, PromptTemplate, Skill } from "./types";

export async function listSkills(): Promise<Skill[]> {
  return (await core<{ skills: Skill[] }>("skills.list")).skills;
}

export async function toggleSkill(id: string): Promise<Skill[]> {
  return (await core<{ skills: Skill[] }>("skills.toggle", { id })).skills;
}

export async function addSkill(skill: Skill): Promise<Skill[]> {
  return (await core<{ skills: Skill[] }>("skills.add", { ...skill })).skills;
}

export async function exportSkills(): Promise<string> {
  return (await core<{ text: string }>("skills.export")).text;
}

export async function importSkills(text: string): Promise<Skill[]> {
  return (await core<{ skills: Skill[] }>("skills.import", { text })).skills;
}

export async function searchTemplates(query: string): Promise<PromptTemplate[]> {
  return (await core<{ templates: PromptTemplate[] }>("prompts.search", { query })).templates;
}

export function saveTemplate(name: string, prompt: string, workflowMode: WorkflowMode): Promise<PromptTemplate> {
  return core<PromptTemplate>("prompts.save", { name, prompt, workflowMode });
}

export function markTemplateUsed(id: string): Promise<PromptTemplate | null> {
  return core<PromptTemplate | null>("prompts.markUsed", { id });
}

export async function removeTemplate(id: string): Promise<boolean> {
  return (await core<{ removed: boolean }>("prompts.remove", { id })).removed;
}

export async function insightSnapshot(): Promise<InsightRecord[]> {
  return (await core<{ records: InsightRecord[] }>("insights.snapshot")).records;
}

export function insightBias(prompt: string, mode: WorkflowMode): Promise<InsightBias | null> {
  return core<InsightBias | null>("insights.bias", { prompt, mode });
}

export async function clearInsights(): Promise<void> {
  await core("insights.clear");
}
