// Typed calls of the core's runtime methods. The page never receives the
// access key back: the status carries it masked.

import { core, onEvent } from "../foundation/native";

export interface RuntimeStatus {
  connected: boolean;
  baseUrl: string;
  origin: string;
  appName: string;
  hasKey: boolean;
  maskedKey: string;
  local: boolean;
  checkedAt: number;
  answers?: boolean;
  found?: string | null;
  originChanged?: boolean;
}

export interface RuntimeModeRow {
  id: string;
  name: string;
  description: string;
  class: string | null;
  disposition: string;
  availability: "ready" | "admittable" | "cloud" | "unavailable";
  why?: string;
  known: boolean;
}

/** The modes the runtime reported (none when no runtime ever answered) and when, in Unix ms. */
export interface RuntimeModes {
  connected: boolean;
  rows: RuntimeModeRow[];
  discoveredAt: number | null;
}

export const RUNTIME_STATUS_EVENT = "runtime.status";

export const runtimeStatus = () => core<RuntimeStatus>("runtime.status");
export const checkRuntime = () => core<RuntimeStatus>("runtime.check");
export const autoDetectRuntime = () => core<RuntimeStatus>("runtime.autoDetect");
export const setRuntimeBaseUrl = (baseUrl: string) => core<RuntimeStatus>("runtime.setBaseUrl", { baseUrl });
export const setRuntimeAccessKey = (key: string) => core<RuntimeStatus>("runtime.setAccessKey", { key });
export const applyConnectLink = (text: string, confirmed = false) =>
  core<RuntimeStatus>("runtime.applyLink", { text, confirmed });
export const runtimeModes = () => core<RuntimeModes>("runtime.modes");
export const onRuntimeStatus = (listener: (status: RuntimeStatus) => void) => onEvent<RuntimeStatus>(RUNTIME_STATUS_EVENT, listener);
export const refreshRuntimeModes = () => core<RuntimeModes>("runtime.refreshModes");
export const runtimeClasses = () => core<{ classes: { class: string; availability?: string; state?: string }[] }>("runtime.classes");
