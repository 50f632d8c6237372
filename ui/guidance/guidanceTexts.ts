// The welcome tour's steps and the contextual tips, with their texts.

export interface TourStep {
  id: string;
  icon: string;
  title: string;
  text: string;
}

export const TOUR_STEPS: TourStep[] = [
  { id: "welcome", icon: "✦", title: "Welcome to Kestrivel Zornes", text: "Spin up a zorne of AI agents that plan, run in parallel, and merge their results." },
  {
    id: "variants",
    icon: "▦",
    title: "Generate N Variants In Parallel",
    text: 'Ask for "50 versions of a landing page" and the grid fills with 50 placeholder cards as agents work. The count tracks what you actually requested.',
  },
  {
    id: "dag",
    icon: "⋔",
    title: "Watch The Plan Execute Live",
    text: "Switch to the DAG view to see every task, its dependencies, agent role, and provider/model with real-time status as the zorne runs.",
  },
  {
    id: "cloud-models",
    icon: "☁",
    title: "Bring Your Own Cloud Models",
    text: 'Route Code Gen, Architect, Research, and Mission to Gemini, GPT, Claude, OpenCode Go, OpenRouter, or any custom OpenAI-compatible endpoint. Open Settings → Cloud Models to add your API keys, then try: "generate 20 variants of a pricing page".',
  },
];

export const ONBOARDING_KEY = "ostrevane_onboarding_complete";

export interface Tip {
  id: string;
  kicker: string;
  title: string;
  text: string;
  /** The `data-guidance` value of the element the tip points at. */
  target?: string;
}

export const TIPS: Tip[] = [
  {
    id: "first_launch",
    kicker: "Welcome",
    title: "Type one prompt. Get many answers.",
    text: 'Try "give me 10 headline ideas for…". The number tells the zorne how many parallel variants to run.',
    target: "prompt-box",
  },
  {
    id: "dag_view_first_open",
    kicker: "DAG view",
    title: "This is your task graph.",
    text: "Each node is a specialist agent. Watch them run in parallel and merge into one result.",
    target: "dag-toggle",
  },
  {
    id: "settings_first_open",
    kicker: "Settings",
    title: "Add an API key to get going.",
    text: "Bring keys from Google, OpenAI, Anthropic, OpenRouter, or any OpenAI-compatible endpoint. Keys stay on your machine.",
  },
  {
    id: "cloud_models_first_open",
    kicker: "Model routing",
    title: "Pick the model per kind of work.",
    text: "Code Gen, Architect, Research, and Mission can each run on a different model. Pick whichever fits.",
  },
  {
    id: "schedule_first_open",
    kicker: "Scheduled runs",
    title: "Run the same prompt on a cadence.",
    text: "Daily, weekly, or monthly. The schedule fires when the app is open, or catches up next time you launch.",
  },
  {
    id: "scheduled_runs_view",
    kicker: "Your schedules",
    title: "Every scheduled prompt lives here.",
    text: "Pause, edit, or delete any of them. Past runs appear in your normal history alongside manual runs.",
  },
  {
    id: "markovian_engine_first_open",
    kicker: "Engine",
    title: "Memory, dreaming, and conflict checks.",
    text: "The engine reads your past work into each new prompt. You can inspect, edit, or wipe any of it from this panel.",
  },
];
