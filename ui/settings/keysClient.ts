// Typed calls of the core's key methods: whether a provider's key is set,
// storing one (an empty key removes it), and where keys are kept. The page
// never receives a key back. `keyStorage` holds the core's last word on where
// keys are kept, for every view that speaks of it.

import { signal } from "@preact/signals";
import { core } from "../foundation/native";

/** Where the core keeps keys: "secure" in the system keyring, "session" in memory until the app quits. */
export interface CredentialStatus {
  storage: "secure" | "session";
  plainCopyKept: boolean;
  /** The core's sentence for the user; empty when all is well. */
  message: string;
}

/** The core's last answer on where keys are kept; null until one came. */
export const keyStorage = signal<CredentialStatus | null>(null);

export function hasApiKey(provider: string): Promise<boolean> {
  return core<boolean>("keys.has", { provider });
}

export async function setApiKey(provider: string, key: string): Promise<unknown> {
  const answer = await core<{ status?: CredentialStatus } | null>("keys.set", { provider, key });
  if (answer?.status) keyStorage.value = answer.status;
  return answer;
}

/** Asks the core where keys are kept, and keeps the answer in `keyStorage`. */
export async function readKeyStorage(): Promise<CredentialStatus> {
  const status = await core<CredentialStatus>("keys.status");
  keyStorage.value = status;
  return status;
}

/** Keys are kept for this session only: the core's message to show, else null. */
export function sessionOnlyMessage(status: CredentialStatus | null): string | null {
  return status?.storage === "session" && status.message ? status.message : null;
}
