// Typed calls of the core's custom OpenAI-compatible providers. A provider's key
// is write-only: the list says `hasKey`; a save without `apiKey` keeps the stored one.

import { core } from "../foundation/native";

export interface CustomProviderModel {
  id: string;
  name: string;
  contextWindow: number;
}

export interface CustomProvider {
  id: string;
  name: string;
  baseUrl: string;
  requiresAuth: boolean;
  models: CustomProviderModel[];
  hasKey?: boolean;
  /** Only sent, never received. */
  apiKey?: string;
}

export const listCustomProviders = () => core<CustomProvider[]>("customProviders.list");
export const saveCustomProvider = (provider: CustomProvider) => core<CustomProvider[]>("customProviders.save", { provider });
export const deleteCustomProvider = (id: string) => core<CustomProvider[]>("customProviders.delete", { id });
export const testCustomProvider = (provider: CustomProvider) => core<{ ok: boolean; message: string }>("customProviders.test", { provider });

/** A new provider: "prov-" and six base-36 characters, on the local default port. */
export function newCustomProvider(random = Math.random): CustomProvider {
  const suffix = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join("");
  return { id: `prov-${suffix}`, name: "New provider", baseUrl: "http://127.0.0.1:11434/v1", apiKey: "", requiresAuth: false, models: [] };
}
