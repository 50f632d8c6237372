// Typed calls of the core's key methods: whether a provider's key is set, and
// storing one (an empty key removes it). The page never receives a key back.

import { core } from "../foundation/native";

export function hasApiKey(provider: string): Promise<boolean> {
  return core<boolean>("keys.has", { provider });
}

export function setApiKey(provider: string, key: string): Promise<unknown> {
  return core("keys.set", { provider, key });
}
