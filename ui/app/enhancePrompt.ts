// The composer's Enhance: the core rewrites the text with the model routed to
// ARCHITECT and keeps the original first in the prompt history, so it stays
// one ↑ away; the composer takes the rewrite.

import { core, CoreCallError } from "../foundation/native";
import { loadPromptHistory } from "./composerSettings";
import { messageOf, type Screen } from "./screen";

export const NOT_A_CHAT_MODEL_TEXT =
  "The model routed to ARCHITECT mode isn't a chat model. Open Settings → Cloud Models and pick a chat-capable model for ARCHITECT.";

/** The banner text of a failed Enhance. */
export function enhanceFailureText(error: unknown): string {
  const message = messageOf(error, "unknown error");
  const notChat = /not a chat model|v1\/completions/i.test(message);
  return "Enhance failure: " + (notChat ? NOT_A_CHAT_MODEL_TEXT : message);
}

export async function handleEnhancePrompt(screen: Screen): Promise<void> {
  const text = screen.composerText.value;
  if (text.trim() === "" || screen.enhancing.value) return;
  screen.enhancing.value = true;
  screen.banner.value = null;
  try {
    const { enhanced } = await core<{ enhanced: string }>("runs.enhancePrompt", { text });
    // Text typed meanwhile is the user's; the rewrite does not replace it.
    if (screen.composerText.value === text) {
      screen.composerText.value = enhanced;
      screen.historyCursor.value = -1;
    }
    await loadPromptHistory(screen);
  } catch (error) {
    // A key the routed model lacks is told by the core's own banner.
    if (!(error instanceof CoreCallError && error.code === "rejected")) screen.banner.value = { text: enhanceFailureText(error), apiKeyRequired: false };
  } finally {
    screen.enhancing.value = false;
  }
}
