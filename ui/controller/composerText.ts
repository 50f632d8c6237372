// The composer's derived texts: the word count, the composer mode and the
// Scout intent of a prompt, and the cut of a long prompt for lists.

/** Words are the runs of non-white-space in the trimmed prompt. */
export function countWords(prompt: string): number {
  const trimmed = prompt.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

export function wordCountText(count: number): string {
  return `${count}${count === 1 ? " word" : " words"}`;
}

const MODE_RULES: ReadonlyArray<readonly [RegExp, string]> = [
  [/\b\d+\s+(?:version|versions|variant|variants|copies|option|options)\b|\b(?:generate|design|build|make)\s+\d+\b/, "Creative zorne"],
  [/\b(?:analyse|analyze|extract|summarise|summarize|research|investigate)\b/, "Research zorne"],
  [/\b(?:refactor|fix|debug|improve|optimise|optimize)\b/, "Code zorne"],
  [/\b(?:plan|outline|architect|spec|design system)\b/, "Architect zorne"],
];

/** The composer mode of a prompt: the first rule that matches its lower-cased text. */
export function inferZorneMode(prompt: string): string {
  const text = prompt.toLowerCase();
  if (!text.trim()) return "Composer mode";
  for (const [rule, mode] of MODE_RULES) if (rule.test(text)) return mode;
  return "Creative zorne";
}

export interface ScoutIntent {
  label: string;
  colour: string;
}

/** The Scout field's colour and label when no intent matches. */
export const GENERAL_INTENT: ScoutIntent = { label: "GENERAL", colour: "#94A3B8" };

const INTENTS: ReadonlyArray<ScoutIntent & { triggers: readonly string[] }> = [
  { label: "CREATIVE", colour: "#10B981", triggers: ["hero", "design", "pricing", "variant", "variants", "create", "generate", "make", "draft", "write", "compose"] },
  { label: "CODE", colour: "#3B82F6", triggers: ["code", "script", "typescript", "javascript", "python", "refactor", "function", "class", "api"] },
  { label: "RESEARCH", colour: "#F59E0B", triggers: ["research", "investigate", "explore", "analy", "extract", "summari", "how does"] },
  { label: "ARCHITECT", colour: "#A855F7", triggers: ["architect", "design system", "structure", "plan", "outline", "spec", "diagram"] },
  { label: "ZORNE", colour: "#EC4899", triggers: ["zorne", "multiple", "parallel", "batch", "orchestrate", "agents"] },
  { label: "DESTRUCTIVE", colour: "#EF4444", triggers: ["delete", "remove", "destroy", "stop", "cancel", "kill"] },
];

/** The first intent, in table order, one of whose triggers occurs in the lower-cased prompt. */
export function scoutIntent(prompt: string): ScoutIntent {
  const text = prompt.toLowerCase();
  const found = INTENTS.find((intent) => intent.triggers.some((trigger) => text.includes(trigger)));
  return found ? { label: found.label, colour: found.colour } : GENERAL_INTENT;
}

/** A prompt cut to 220 characters for a list: 219 and an ellipsis when longer. */
export function cutPrompt(prompt: string, limit = 220): string {
  const characters = Array.from(prompt);
  return characters.length > limit ? characters.slice(0, limit - 1).join("") + "…" : prompt;
}

/** Escapes a text for markup: &, <, >, " and '. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c] ?? c);
}
