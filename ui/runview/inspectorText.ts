// The texts the task inspector shows about one task: token use, previews,
// the runtime route and the evidence check. Pure.

export const PREVIEW_CHARS = 1500;

export const PHASE_TITLES: Record<string, string> = {
  __system_seed__: "Plan & dispatch",
  __system_merge__: "Merge artifacts",
  __system_verify__: "Verify output",
};

export const PHASE_SENTENCES: Record<string, string> = {
  __system_seed__: "Plan & dispatch — the zorne planner constructed the variant tasks and queued them for execution.",
  __system_merge__: "Merge phase — variant artifacts are aggregated into the consolidated final output.",
  __system_verify__: "Verify phase — the merged output is validated; advisory follow-up tasks may be spawned on issues.",
};

export const PROVIDER_COLORS: Record<string, string> = {
  google: "#4285f4",
  openai: "#10a37f",
  anthropic: "#d97757",
  webllm: "#a855f7",
  "opencode-go": "#0ea5e9",
  openrouter: "#f43f5e",
  "openai-compatible": "#f43f5e",
  kestrivel: "#0d9488",
};

export function providerColor(provider: string): string {
  return PROVIDER_COLORS[provider] ?? "#64748b";
}

export function isPhaseNode(taskId: string): boolean {
  return taskId.startsWith("__system_");
}

/** The content cut to 1,500 characters, with a line saying how many more there are. */
export function contentPreview(content: string): string {
  if (content.length <= PREVIEW_CHARS) return content;
  return content.slice(0, PREVIEW_CHARS) + "\n…(" + (content.length - PREVIEW_CHARS) + " more chars)";
}

/** "Tokens used / max" with the dot's colour: red from 90 %, amber from 70 %, else green; none without both. */
export function tokensUsedText(output: number | undefined, max: number | undefined, locale?: string): { text: string; dot: "red" | "amber" | "green" | null } {
  const group = (n: number) => n.toLocaleString(locale);
  if (typeof output === "number" && typeof max === "number" && max > 0) {
    const share = output / max;
    return {
      text: `${group(output)} / ${group(max)} tok (${Math.round(share * 100)}%)`,
      dot: share >= 0.9 ? "red" : share >= 0.7 ? "amber" : "green",
    };
  }
  if (typeof output === "number") return { text: `${group(output)} / — tok`, dot: null };
  if (typeof max === "number") return { text: `— / ${group(max)} tok`, dot: null };
  return { text: "—", dot: null };
}

export function totalTokensText(usage: { inputTokens?: number; outputTokens?: number; totalTokens?: number } | undefined, locale?: string): string {
  if (typeof usage?.totalTokens === "number") return usage.totalTokens.toLocaleString(locale) + " tok";
  if (typeof usage?.inputTokens === "number" && typeof usage.outputTokens === "number")
    return (usage.inputTokens + usage.outputTokens).toLocaleString(locale) + " tok";
  return "—";
}

/** A mode id without its "kestrivel/" prefix; "—" when empty. */
export function modeText(mode: string | undefined): string {
  if (!mode) return "—";
  return mode.startsWith("kestrivel/") ? mode.slice("kestrivel/".length) : mode;
}

/** Whether the route ran as something other than what was asked for (a plain ".auto" of it is no change). */
export function routeChanged(requested: string | undefined, routed: string | undefined): boolean {
  return !!requested && !!routed && requested !== routed && routed !== requested + ".auto";
}

/** A step's time: seconds with one decimal from 1,000 ms on, else milliseconds. */
export function stepTime(ms: number): string {
  return ms >= 1000 ? (ms / 1000).toFixed(1) + "s" : ms + "ms";
}
