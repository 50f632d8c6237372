// Typed calls of the core's run settings: read, patch one field, reset. The
// core clamps every value and answers with the stored record; a refused write
// rejects with the core's message and leaves the stored record as it was.

import { core, onEvent } from "../foundation/native";

export interface ZorneSettings {
  variantMax: number;
  concurrencyMax: number;
  temperatureVarianceEnabled: boolean;
  rolePosturesEnabled: boolean;
  mergerPromptEnabled: boolean;
  dagPlannerEnabled: boolean;
  maxTaskRetries: number;
  fitnessEnabled: boolean;
  maxGenerations: number;
  generationSize: number;
  eliteK: number;
  bracketMergeEnabled: boolean;
  mergeGroupSize: number;
  mergeMaxDepth: number;
  forageEnabled: boolean;
  forageMaxPages: number;
  forageVariantSourceBudget: number;
  forageFetchConcurrency: number;
  forageTimeoutMs: number;
  providerRpmCap: number;
  researchFollowUpEnabled: boolean;
  researchMaxFollowUpPages: number;
  providerFailoverEnabled: boolean;
  runTimeCapMinutes: number;
  insightBiasEnabled: boolean;
  hmemAutoConsolidate: boolean;
  runBudgetUsd: number;
  kestrivelDagRoutingEnabled: boolean;
  kestrivelJudgeFusionEnabled: boolean;
}

export type NumericSetting = { [K in keyof ZorneSettings]: ZorneSettings[K] extends number ? K : never }[keyof ZorneSettings];
export type FlagSetting = { [K in keyof ZorneSettings]: ZorneSettings[K] extends boolean ? K : never }[keyof ZorneSettings];

export const ZORNE_SETTINGS_CHANGED = "settings.zorne.changed";

export function getZorneSettings(): Promise<ZorneSettings> {
  return core<ZorneSettings>("settings.zorne.get");
}

export function patchZorneSettings(partial: Partial<ZorneSettings>): Promise<ZorneSettings> {
  return core<ZorneSettings>("settings.zorne.patch", partial as Record<string, unknown>);
}

export function resetZorneSettings(): Promise<ZorneSettings> {
  return core<ZorneSettings>("settings.zorne.reset");
}

export const onZorneSettingsChanged = (listener: () => void) => onEvent(ZORNE_SETTINGS_CHANGED, listener);
