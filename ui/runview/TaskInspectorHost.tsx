import type { Screen } from "../app/screen";
import type { Blackboard } from "../app/types";
import { openInspectedArtifact } from "./openInspectedArtifact";
import { TaskInspector } from "./TaskInspector";
import { changeTaskModel, resetDownstream, resetTask, retryTask } from "./taskOperations";

/** The stored artifacts as a blackboard keyed by their task ids. */
function storedBlackboard(screen: Screen): Blackboard {
  const board: Blackboard = {};
  for (const record of screen.artifacts.value) {
    const taskId = record.metadata.taskId;
    if (taskId)
      board[taskId] = { id: record.id, task_id: taskId, kind: record.type, content: record.content, timestamp: record.updatedAt, metadata: record.metadata as unknown as Record<string, unknown> };
  }
  return board;
}

/** The inspector over the screen's chosen task: live while the open run executes, else from its record. */
export function TaskInspectorHost({ screen, ask }: { screen: Screen; ask?: (question: string) => boolean }) {
  const run = screen.currentRun.value;
  const liveView = screen.liveView.value;
  const live = liveView && (!run || liveView.run_id === run.id) ? liveView : null;
  const blackboard = live?.blackboard ?? storedBlackboard(screen);
  return (
    <TaskInspector
      open={screen.inspectorTaskId.value !== null}
      taskId={screen.inspectorTaskId.value}
      plan={live?.plan ?? run?.plan}
      taskStates={live?.taskStates ?? run?.taskStates ?? {}}
      blackboard={blackboard}
      onClose={() => (screen.inspectorTaskId.value = null)}
      onOpenArtifact={(artifactId) => openInspectedArtifact(screen, blackboard, artifactId)}
      onRetryTask={(taskId) => retryTask(screen, taskId)}
      onResetTask={(taskId) => resetTask(screen, taskId)}
      onResetDownstream={(taskId) => resetDownstream(screen, taskId, ask)}
      onChangeModel={(taskId, modelId) => changeTaskModel(screen, taskId, modelId)}
    />
  );
}
