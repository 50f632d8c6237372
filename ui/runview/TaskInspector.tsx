// The task inspector: a dialog with everything known about one task of the
// open run (or a phase node), its telemetry tab and the task operations.
// Page thread only.

import { useEffect, useState } from "preact/hooks";
import { useEscapeKey } from "../foundation/useEscapeKey";
import { MarkovianTelemetryTab } from "../chunked/MarkovianTelemetryTab";
import { TaskModelPicker } from "./TaskModelPicker";
import { useRegistryModels } from "./useRegistryModels";
import type { Blackboard, Plan, TaskState } from "../app/types";
import { EvidenceSection } from "./EvidenceSection";
import { ArtifactPreview, Field, Section, StatusChip } from "./InspectorParts";
import { isPhaseNode, PHASE_TITLES, providerColor, tokensUsedText, totalTokensText } from "./inspectorText";
import { PhaseView } from "./PhaseView";
import { RouteSection, type RouteRecord } from "./RouteSection";

type TaskAction = (taskId: string) => Promise<unknown>;

export interface TaskInspectorProps {
  open: boolean;
  taskId: string | null;
  plan: Plan | undefined;
  taskStates: Record<string, TaskState>;
  blackboard: Blackboard;
  onOpenArtifact: (artifactId: string) => void;
  onClose: () => void;
  onRetryTask?: TaskAction;
  onResetTask?: TaskAction;
  onResetDownstream?: TaskAction;
  /** Pins a model to the task, or with none goes back to the role's model. */
  onChangeModel?: (taskId: string, modelId: string | null) => Promise<unknown>;
}

function Overview({ taskId, plan, taskStates, blackboard, onOpenArtifact, onChangeModel }: TaskInspectorProps & { taskId: string }) {
  const task = plan!.tasks.find((entry) => entry.task_id === taskId)!;
  const role = task.execution?.agent_role ?? "";
  const spec = plan?.agent_specs?.find((entry) => entry.role === role);
  const state = taskStates[taskId];
  const artifact = blackboard[taskId];
  const meta = (artifact?.metadata ?? {}) as Record<string, unknown>;
  const usage = meta.usage as { inputTokens?: number; outputTokens?: number; totalTokens?: number } | undefined;
  const model = task.model_override ?? spec?.model;
  const maxTokens = typeof meta.maxOutputTokens === "number" ? meta.maxOutputTokens : spec?.max_tokens_per_call;
  const tokens = tokensUsedText(usage?.outputTokens, maxTokens);
  // The model shown may be an override of another provider than the role's: the registry knows whose it is.
  const registryProvider = useRegistryModels().find((entry) => entry.id === model)?.provider;
  const provider = registryProvider ?? spec?.provider ?? "system";
  const verdict = meta.fitness as { evidence?: Record<string, unknown> } | undefined;
  const evidence = verdict?.evidence && verdict.evidence.label === "evidence-verified" ? verdict.evidence : null;
  const route = meta.kestrivelRoute as RouteRecord | undefined;
  const members = meta.mergeGroupMembers as string[] | undefined;
  return (
    <div>
      <div class="flex flex-wrap items-center gap-2 py-3 text-xs">
        <StatusChip status={state?.status ?? "queued"} />
        {(state?.attempts ?? 0) > 0 && <span>· attempt {state!.attempts}</span>}
        {taskId.includes("dynamic") && <span class="rounded bg-indigo-100 px-1.5 text-indigo-800">Dynamic spawn</span>}
        {meta.bracketNode === true && (
          <span class="rounded bg-teal-100 px-1.5 text-teal-800">{"Synthesis" + (typeof meta.mergeLevel === "number" ? " · L" + meta.mergeLevel : "")}</span>
        )}
        {state?.error && (
          <span class="max-w-full truncate text-red-600" title={state.error}>
            {state.error}
          </span>
        )}
      </div>
      <Section title="Agent">
        <Field label="Role">{role}</Field>
        <Field label="Provider">
          <span style={{ color: providerColor(provider) }}>{provider}</span>
        </Field>
        <Field label="Model">
          {onChangeModel ? (
            <TaskModelPicker taskId={taskId} shownModel={model} shownProvider={registryProvider ?? (task.model_override ? undefined : spec?.provider)} overridden={!!task.model_override} running={state?.status === "running"} onChangeModel={onChangeModel} />
          ) : (
            model || "—"
          )}
          {task.model_override && <span class="ml-2 rounded bg-amber-100 px-1 text-[10px] text-amber-800">override</span>}
        </Field>
        <Field label="Tokens used / max">
          {tokens.dot && <span class={`mr-1 inline-block h-2 w-2 rounded-full ${tokens.dot === "red" ? "bg-red-500" : tokens.dot === "amber" ? "bg-amber-500" : "bg-emerald-500"}`} data-dot={tokens.dot} />}
          {tokens.text}
        </Field>
        <Field label="Total tokens (in + out)">{totalTokensText(usage)}</Field>
        <Field label="Markovian">{task.execution?.allow_markovian ? "allowed" : "off"}</Field>
        <Field label="Tools">{task.execution?.allow_tools ? "allowed" : "off"}</Field>
      </Section>
      {route && <RouteSection route={route} />}
      <Section title="Wiring">
        <Field label="Priority">{task.execution?.priority ?? 0}</Field>
        <Field label="Stop condition">{task.done_when ?? ""}</Field>
        <Field label="Depends on:">{(task.depends_on ?? []).length > 0 ? task.depends_on!.join(", ") : "none"}</Field>
        {(task.inputs?.from_blackboard ?? []).length > 0 && <Field label="Reads from blackboard:">{task.inputs!.from_blackboard!.join(", ")}</Field>}
        {task.inputs?.from_user_prompt && <p>Receives the original user prompt as input.</p>}
      </Section>
      <Section title="Output">
        <Field label="Kind">{task.output?.kind ?? ""}</Field>
        {task.output?.schema_id && <Field label="Schema">{task.output.schema_id}</Field>}
        {artifact ? <ArtifactPreview artifact={artifact} onOpen={onOpenArtifact} /> : <p>No artifact yet.</p>}
      </Section>
      {typeof meta.mergeRationale === "string" && meta.mergeRationale !== "" && (
        <Section title="Synthesis rationale">
          <p class="whitespace-pre-wrap">{meta.mergeRationale}</p>
          {members && members.length > 0 && <Field label="Synthesized from:">{members.join(", ")}</Field>}
        </Section>
      )}
      {evidence && <EvidenceSection evidence={evidence} />}
      <Section title="Description">
        <p class="whitespace-pre-wrap">{task.description ?? ""}</p>
      </Section>
    </div>
  );
}

/** The chunked engine's telemetry of the task, from its artifact's chain id and fallback marks. */
function TelemetryView({ taskId, plan, taskStates, blackboard }: TaskInspectorProps & { taskId: string }) {
  const task = plan!.tasks.find((entry) => entry.task_id === taskId)!;
  const spec = plan?.agent_specs?.find((entry) => entry.role === task.execution?.agent_role);
  const meta = (blackboard[taskId]?.metadata ?? {}) as Record<string, unknown>;
  const text = (key: string) => (typeof meta[key] === "string" && meta[key] !== "" ? (meta[key] as string) : null);
  return (
    <div class="py-3">
      <MarkovianTelemetryTab
        runId={text("markovianRunId")}
        modelLabel={text("modelUsed") ?? task.model_override ?? spec?.model ?? null}
        running={taskStates[taskId]?.status === "running"}
        fellBack={meta.markovianFailed === true}
        fallbackReason={text("markovianFailureReason")}
      />
    </div>
  );
}

const TABS = [
  { key: "overview", label: "Overview" },
  { key: "telemetry", label: "Telemetry" },
] as const;

const ACTIONS = [
  { key: "onResetTask", label: "Reset to standby", busy: "resetting", runningTitle: "This task is currently running — wait for it to finish or cancel the run first.", idleTitle: "Reset this task to standby (clears its artifact + state)", failure: "Reset failed." },
  { key: "onResetDownstream", label: "Reset downstream", busy: "resetting", runningTitle: "This anchor task is currently running — wait for it to finish first.", idleTitle: "Reset every task downstream of this one back to standby", failure: "Reset downstream failed." },
  { key: "onRetryTask", label: "Retry", busy: "retrying", runningTitle: "This task is currently running — wait for it to finish or cancel the run first.", idleTitle: "Re-run this task with the same agent spec", failure: "Retry failed." },
] as const;

/** Everything known about one task of the open run, with the task operations the screen offers. */
export function TaskInspector(props: TaskInspectorProps) {
  const { open, taskId, plan, taskStates, onClose } = props;
  const [action, setAction] = useState<"idle" | "resetting" | "retrying">("idle");
  const [pressed, setPressed] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [tab, setTab] = useState<(typeof TABS)[number]["key"]>("overview");
  useEffect(() => {
    setTab("overview");
    setAction("idle");
    setFailure(null);
  }, [open, taskId]);
  useEscapeKey(onClose);
  if (!open || !taskId) return null;

  const phase = isPhaseNode(taskId);
  const task = plan?.tasks.find((entry) => entry.task_id === taskId);
  const running = taskStates[taskId]?.status === "running";
  const run = async (entry: (typeof ACTIONS)[number], call: TaskAction) => {
    setFailure(null);
    setAction(entry.busy);
    setPressed(entry.key);
    try {
      await call(taskId);
    } catch (error) {
      setFailure(error instanceof Error && error.message ? error.message : entry.failure);
    } finally {
      setAction("idle");
      setPressed(null);
    }
  };

  return (
    <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div role="dialog" aria-label="Task inspector" data-testid="task-inspector" class="flex max-h-[88vh] w-[min(760px,94vw)] flex-col rounded-lg bg-paper shadow-2xl">
        <header class="flex items-start gap-3 border-b border-rule px-4 py-3">
          <div class="min-w-0 flex-1">
            <p class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{phase ? "Phase node" : "Agent task"}</p>
            <h2 class="truncate font-display text-base font-semibold text-text-strong">{phase ? PHASE_TITLES[taskId] ?? taskId : task?.title || taskId}</h2>
            <p class="font-mono text-[10px] text-text-mute">{taskId}</p>
          </div>
          <button type="button" title="Close inspector" aria-label="Close inspector" class="text-text-mute hover:text-text-strong" onClick={onClose}>
            ✕
          </button>
        </header>
        {task && !phase && (
          <div class="flex gap-1 border-b border-rule-soft px-4 pt-2" role="tablist">
            {TABS.map((entry) => (
              <button
                key={entry.key}
                type="button"
                role="tab"
                aria-selected={tab === entry.key}
                class={`border-b-2 px-2 pb-1 text-xs ${tab === entry.key ? "border-product font-semibold text-text-strong" : "border-transparent text-text-mute"}`}
                onClick={() => setTab(entry.key)}
              >
                {entry.label}
              </button>
            ))}
          </div>
        )}
        <div class="min-h-0 flex-1 overflow-y-auto px-4">
          {phase ? <PhaseView {...props} taskId={taskId} /> : task ? tab === "telemetry" ? <TelemetryView {...props} taskId={taskId} /> : <Overview {...props} taskId={taskId} /> : <p class="py-6 text-sm text-text-mute">No task data available.</p>}
        </div>
        <footer class="flex flex-wrap items-center gap-2 border-t border-rule px-4 py-3">
          {failure && <p class="w-full text-xs text-red-600" role="alert">{failure}</p>}
          <span class="mr-auto text-[11px] text-text-soft">
            {phase ? "Phase node · read-only · Esc to close" : running ? "This task is currently running · wait for it to finish or cancel" : "Esc to close"}
          </span>
          {task &&
            !phase &&
            ACTIONS.map((entry) => {
              const call = props[entry.key];
              if (!call) return null;
              return (
                <button
                  key={entry.key}
                  type="button"
                  title={running ? entry.runningTitle : entry.idleTitle}
                  disabled={running || action !== "idle"}
                  class="rounded border border-rule px-2.5 py-1 text-xs disabled:opacity-40"
                  onClick={() => void run(entry, call)}
                >
                  {pressed === entry.key ? "… " : ""}
                  {entry.label}
                </button>
              );
            })}
          <button type="button" class="rounded bg-product px-3 py-1 text-xs font-semibold text-white" onClick={onClose}>
            Done
          </button>
        </footer>
      </div>
    </div>
  );
}
