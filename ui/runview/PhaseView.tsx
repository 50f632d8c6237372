// The task inspector's pane for a phase node: what the phase does, the count
// of variant tasks by status and, for the merge, the consolidated artifact.
// Page thread only.

import type { Blackboard, Plan, TaskState, TaskStatus } from "../app/types";
import { ArtifactPreview, Section, StatusChip } from "./InspectorParts";
import { PHASE_SENTENCES } from "./inspectorText";

const STATUS_ORDER: TaskStatus[] = ["queued", "running", "done", "failed", "aborted"];

export interface PhaseViewProps {
  taskId: string;
  plan: Plan | undefined;
  taskStates: Record<string, TaskState>;
  blackboard: Blackboard;
  onOpenArtifact: (artifactId: string) => void;
}

export function PhaseView({ taskId, plan, taskStates, blackboard, onOpenArtifact }: PhaseViewProps) {
  const merge = blackboard["__merge__"];
  return (
    <div>
      <p class="py-3 text-sm text-text-default">{PHASE_SENTENCES[taskId] ?? ""}</p>
      {plan && (
        <Section title="Variants">
          <div class="flex flex-wrap gap-1">
            {STATUS_ORDER.map((status) => {
              const count = plan.tasks.filter((task) => (taskStates[task.task_id]?.status ?? "queued") === status).length;
              return count > 0 ? (
                <span key={status} class="inline-flex items-center gap-1">
                  <StatusChip status={status} /> {count}
                </span>
              ) : null;
            })}
          </div>
          <p>{plan.tasks.length + " variant task(s) total"}</p>
        </Section>
      )}
      {taskId === "__system_merge__" && (
        <Section title="Consolidated artifact">{merge ? <ArtifactPreview artifact={merge} onOpen={onOpenArtifact} /> : <p>Merge has not run yet.</p>}</Section>
      )}
    </div>
  );
}
