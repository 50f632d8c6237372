// Where the trace panel reads from: the chunked run by id and the current code route.

import { core } from "../foundation/native";
import { KEY_PROVIDERS } from "../settings/ApiKeysTab";
import type { CodeRoute } from "./artifactTrace";

interface RoutingView {
  resolved?: Record<string, { id?: string; provider?: string } | null>;
}

/** The provider's display name, else its id. */
export function providerDisplayName(provider: string): string {
  return KEY_PROVIDERS.find((entry) => entry.id === provider)?.label ?? provider;
}

/** The model routed now to code generation; null when none is. */
export async function currentCodeRoute(): Promise<CodeRoute | null> {
  const view = await core<RoutingView>("routing.get");
  const model = view?.resolved?.CODE_GEN;
  if (!model?.id) return null;
  return { providerName: providerDisplayName(model.provider ?? ""), modelId: model.id };
}
