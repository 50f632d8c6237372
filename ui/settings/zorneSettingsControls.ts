// The run settings page's controls, in page order: each section's title and
// text, and per control its field, kind, range, unit, scale marks and help.

import type { FlagSetting, NumericSetting, ZorneSettings } from "./zorneSettingsClient";

export interface SliderControl {
  kind: "slider";
  field: NumericSetting;
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  marks: (number | string)[];
  help: string;
  /** The value as shown; the plain number when absent. */
  format?: (value: number) => string;
  /** True while the slider cannot be moved. */
  disabledWhen?: (settings: ZorneSettings) => boolean;
  preview?: "workers" | "mergeTree";
}

export interface SwitchControl {
  kind: "switch";
  field: FlagSetting;
  label: string;
  help: string;
}

export type Control = SliderControl | SwitchControl;

/** A text piece of a section's introduction: plain, code or italic. */
export type TextPiece = string | { code: string } | { em: string };

export interface Section {
  title: string;
  text?: TextPiece[];
  controls: Control[];
  note?: "evolutionInactive";
  preview?: "evolution";
}

const slider = (c: Omit<SliderControl, "kind" | "step"> & { step?: number }): SliderControl => ({ kind: "slider", step: 1, ...c });
const toggle = (field: FlagSetting, label: string, help: string): SwitchControl => ({ kind: "switch", field, label, help });
const offOr = (show: (value: number) => string) => (value: number) => (value === 0 ? "OFF" : show(value));
const forageOff = (s: ZorneSettings) => !s.forageEnabled;

export const PAGE_TITLE = "Zorne runtime";
export const PAGE_TEXT =
  "Tune how aggressively the engine fans out parallel agents and which prompt-enrichment passes run on every variant. Bigger numbers and more passes can produce richer output, but cost more and put more pressure on your provider's rate limit.";

export const SECTIONS: Section[] = [
  {
    title: "Zorne runtime",
    controls: [
      slider({
        field: "variantMax",
        label: "Maximum variants per run",
        min: 1,
        max: 500,
        unit: "variants",
        marks: [1, 50, 100, 200, 500],
        help: "The largest fan-out the engine will allow. A prompt that asks for more than this gets silently clamped at plan-build time. Defaults to 300 — values above 100 only run smoothly on paid provider tiers because of upstream RPM limits.",
      }),
      slider({
        field: "concurrencyMax",
        label: "Maximum concurrent agents",
        min: 4,
        max: 64,
        unit: "workers",
        marks: [4, 16, 32, 48, 64],
        help: "Upper bound on parallel agent workers. The scheduler scales up with variant count automatically (about one extra worker per ten variants) but never above this. Lower for polite free-tier behavior; higher when you have generous RPM on a paid plan.",
        preview: "workers",
      }),
    ],
  },
  {
    title: "Prompt enrichment passes",
    controls: [
      toggle(
        "temperatureVarianceEnabled",
        "Temperature variance",
        "Stagger the sampling temperature across variants (0.4 / 0.7 / 1.0 across the three tiers). When off, every variant samples at the provider default. Recommended on.",
      ),
      toggle(
        "rolePosturesEnabled",
        "Role postures",
        "Assign each variant a distinct role (Researcher, Skeptic, Minimalist, etc.) so the system prompt itself varies, not just the angle. When off, every variant uses the generic Creative Designer role. Recommended on.",
      ),
      toggle(
        "mergerPromptEnabled",
        "Merger synthesis prompt",
        "Give fan-in tasks a dedicated synthesis system prompt that explicitly asks for reconciliation across variants. When off, the merger uses the same prompt as a leaf agent. Recommended on.",
      ),
    ],
  },
  {
    title: "Kestrivel Runtime",
    text: [
      'A Kestrivel "model" is a routing mode — a ',
      { code: "class" },
      " (text, code, judge, vision, …) times a ",
      { code: "disposition" },
      " (auto, fast, deep, cheap, local, fusion). The role routing in Cloud Models picks the disposition; these knobs let the zorne pick the class per task from the DAG itself.",
    ],
    controls: [
      toggle(
        "kestrivelDagRoutingEnabled",
        "Route each task by its DAG shape",
        "Prose variants ask for text, code deliverables for code, grading roles emitting findings for judge, fan-in synthesis on auto for deep, and tasks carrying images / PDFs / audio let the runtime detect the class. The disposition you routed a role to (local, cheap, deep, …) is always kept, a hand-pinned special class is kept, and the runtime's typed refusals step down to a neighbouring mode — every step is recorded on the artifact. When off, every task uses the role's mode exactly as routed. Recommended on.",
      ),
      toggle(
        "kestrivelJudgeFusionEnabled",
        "Judge panel as a fusion",
        "Send judge ballots to kestrivel/judge.fusion — a family-diverse panel plus a judge inside the runtime — instead of one judge route. Costs more; on a one-core box the runtime refuses and the router steps down to judge.deep. Off by default.",
      ),
    ],
  },
  {
    title: "Synthesis (bracket merge)",
    text: [
      `At high variant counts a single merge call can't read every output in one context window, so the default "merge" is really just concatenation. Bracket merge instead synthesizes variants in small groups, then merges those partial syntheses again up a tree to one root result — so a real synthesis happens at any N. The flat concatenation is always kept too, as an auditable record.`,
    ],
    controls: [
      toggle(
        "bracketMergeEnabled",
        "Bracket merge",
        "Build a bounded synthesis tree instead of one merge call. The root becomes the headline synthesized result; the flat concat is retained as the record. When off, only the concat is produced (the historical behavior). Recommended on.",
      ),
      slider({
        field: "mergeGroupSize",
        label: "Group size",
        min: 6,
        max: 10,
        unit: "per call",
        marks: [6, 8, 10],
        help: "How many sibling outputs each synthesis call reconciles. Smaller groups keep each call well inside its context window but add more tree levels; larger groups mean fewer, heavier calls. Bracketing only engages once a run has more leaves than this.",
        disabledWhen: (s) => !s.bracketMergeEnabled,
        preview: "mergeTree",
      }),
    ],
  },
  {
    title: "Forage (web research)",
    text: [
      "For research/verification prompts, collect and rank real web sources up front, give each variant a distinct evidence set, and require it to cite [S1]…[Sn]. Research variants are then scored on whether their claims are actually supported by the fetched sources — not on sounding convincing. Only runs on the desktop app (the web build can't fetch cross-origin), and only for research-flavored prompts; everything else is untouched.",
    ],
    controls: [
      toggle(
        "forageEnabled",
        "Forage research sources",
        "Collect, score, and allocate web sources for research prompts, and verify each research variant's claims against them (evidence-verified findings fitness). Safe to leave on — it only fires for research prompts on the desktop app. Off skips forage entirely.",
      ),
      slider({
        field: "forageMaxPages",
        label: "Pages per run",
        min: 4,
        max: 48,
        unit: "pages",
        marks: [],
        help: "How many web pages to fetch and extract for the whole run's evidence pool. Higher means broader coverage but slower starts.",
        disabledWhen: forageOff,
      }),
      slider({
        field: "forageVariantSourceBudget",
        label: "Sources per variant",
        min: 1,
        max: 6,
        unit: "sources",
        marks: [],
        help: "How many distinct sources each variant is allocated. Variants get different subsets so they don't all converge on the same top results (evidence diversity).",
        disabledWhen: forageOff,
      }),
      toggle(
        "researchFollowUpEnabled",
        "Multi-hop research",
        "In Research mode, harvest the outbound links from the first wave of captured pages, score them with the same machinery, and fetch the best few as a second hop — research that goes past the search-results frontier. Only affects Research-mode runs.",
      ),
      slider({
        field: "researchMaxFollowUpPages",
        label: "Follow-up pages",
        min: 0,
        max: 24,
        unit: "pages",
        marks: [],
        help: "Second-hop budget: how many harvested outbound links a Research run may fetch on top of its first-wave pool. Capped at two per domain so one heavily self-linked site can't own the hop.",
        disabledWhen: (s) => !s.forageEnabled || !s.researchFollowUpEnabled,
      }),
    ],
  },
  {
    title: "Provider politeness",
    text: [
      "Concurrency bounds how many calls are in flight; this bounds how many calls ",
      { em: "start" },
      " per minute per provider — the number rate limits actually meter. Set it to your tier's RPM (Gemini free is 15) and bursts stop tripping 429s. After any 429 the engine automatically halves its pace for a minute, then recovers.",
    ],
    controls: [
      slider({
        field: "providerRpmCap",
        label: "Requests per minute per provider",
        min: 0,
        max: 1000,
        step: 5,
        unit: "rpm",
        marks: ["off", "15 (free tier)", "250", 1000],
        format: offOr(String),
        help: "0 turns throttling off (the historical behavior). Applies to every model call in a run — variants, mergers, verifiers, and judges alike.",
      }),
    ],
  },
  {
    title: "Survivability & learning",
    text: ["How a run defends itself when a provider dies mid-flight, how long it may run, and whether the zorne learns from its own past runs."],
    controls: [
      toggle(
        "providerFailoverEnabled",
        "Provider failover on dead keys",
        "When a task dies on a QUOTA/billing error (a dead key — never a mere rate limit) and another configured provider has a key, re-dispatch that task once to the other provider's best model. Never silent: every hop is stamped on the artifact, listed in the Run Report, and announced when the run completes.",
      ),
      toggle(
        "insightBiasEnabled",
        "Learn from past runs",
        "After every run, the Zorne Insight ledger records which role postures and models produced verified, judge-winning artifacts. New runs on similar prompts weight those postures first and give the synthesizer a one-line 'what worked before' note. Advisory only — exploration postures always stay in the mix.",
      ),
      toggle(
        "hmemAutoConsolidate",
        "Groom memory after runs",
        "After a completed run, automatically run one bounded R-UDU consolidation pass (sleep + conflict scan) in the background — the same machinery as the Memories tab buttons. Every mutation still lands in the trust ledger, and the sleep backup remains restorable.",
      ),
      slider({
        field: "runBudgetUsd",
        label: "Spend cap per run",
        min: 0,
        max: 50,
        step: 0.5,
        unit: "per run",
        marks: ["off", "$5", "$20", "$50"],
        format: offOr((value) => `$${value}`),
        help: "0 = off. Every ordinary run executes under the same hard budget governor missions use: any model call that would breach the cap is refused before it's made, and the run settles gracefully with the work it completed. The header shows live spend against the cap.",
      }),
      slider({
        field: "runTimeCapMinutes",
        label: "Wall-clock cap per run",
        min: 0,
        max: 240,
        step: 5,
        unit: "min",
        marks: ["off", 30, 120, 240],
        format: offOr(String),
        help: "0 = unlimited (the historical behavior). When the cap is hit the run settles gracefully: in-flight tasks finish, still-queued tasks are marked failed so Resume re-runs exactly them, and merge + verify still run over what completed — the run always ships a result.",
      }),
    ],
  },
  {
    title: "Generational evolution",
    text: [
      "After the initial fan-out, breed successive generations from the top-fitness variants — each round crosses over and mutates the winners so quality climbs across generations. Needs fitness gating on for a real selection signal, and halts early on a plateau. Set Generations to 0 to turn evolution off.",
    ],
    note: "evolutionInactive",
    preview: "evolution",
    controls: [
      slider({
        field: "maxGenerations",
        label: "Generations",
        min: 0,
        max: 8,
        unit: "rounds",
        marks: ["0 (off)", 3, 8],
        help: "Number of breeding rounds after the initial population. Each round verifies the current generation, keeps the elites, and breeds a new wave that competes. 0 disables evolution; the loop also stops on its own when fitness plateaus.",
      }),
      slider({
        field: "generationSize",
        label: "Generation size",
        min: 1,
        max: 50,
        unit: "offspring",
        marks: [1, 25, 50],
        help: "Offspring bred per generation. Each is one extra agent run plus a share of one breeding call, so keep it small on free tiers. Capped at your maximum-variants setting at run time.",
      }),
      slider({
        field: "eliteK",
        label: "Elite count",
        min: 1,
        max: 10,
        unit: "parents",
        marks: [1, 10],
        help: "How many top-fitness parents are kept and bred from each generation. Their winning traits seed the next wave (and their artifacts are never lost — elitism).",
      }),
    ],
  },
];

export const EVOLUTION_INACTIVE =
  "Evolution is inactive while fitness gating is off — without a deterministic per-artifact fitness score, selection would just breed judge-pleasing output.";
