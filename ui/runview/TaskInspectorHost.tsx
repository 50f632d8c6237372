import type { Screen } from "../app/screen";
import type { Blackboard } from "../app/types";
import { TaskInspector } from "./TaskInspector";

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
export function TaskInspectorHost({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  const liveView = screen.liveView.value;
  const live = liveView && (!run || liveView.run_id === run.id) ? liveView : null;
  const close = () => (screen.inspectorTaskId.value = null);
  return (
    <TaskInspector
      open={screen.inspectorTaskId.value !== null}
      taskId={screen.inspectorTaskId.value}
      plan={live?.plan ?? run?.plan}
      taskStates={live?.taskStates ?? run?.taskStates ?? {}}
      blackboard={live?.blackboard ?? storedBlackboard(screen)}
      onClose={close}
      onOpenArtifact={(artifactId) => {
        const stored = screen.artifacts.value.find((record) => record.id === artifactId);
        if (stored) screen.selectedArtifactId.value = stored.id;
        close();
      }}
    />
  );
}
