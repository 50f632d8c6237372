import { useEffect, useState } from "preact/hooks";
import { core } from "../foundation/native";
import type { RegistryModel as ListedModel } from "./useRegistryModels";

export interface TaskModelPickerProps {
  taskId: string;
  /** The task's override, else its role's model. */
  shownModel: string | undefined;
  /** The provider of the shown model when the registry does not list it. */
  shownProvider?: string;
  overridden: boolean;
  running: boolean;
  onChangeModel: (taskId: string, modelId: string | null) => Promise<unknown>;
}

const byProviderThenName = (a: ListedModel, b: ListedModel) =>
  (a.provider ?? "").localeCompare(b.provider ?? "") || (a.name ?? a.id).localeCompare(b.name ?? b.id);

/** The models a task can be pinned to: the available ones, and the shown one when it is not among them. */
export function pickerModels(available: readonly ListedModel[], shownModel: string | undefined, shownProvider?: string): ListedModel[] {
  const listed = [...available];
  if (shownModel && !listed.some((model) => model.id === shownModel)) listed.push({ id: shownModel, provider: shownProvider });
  return listed.sort(byProviderThenName);
}

/** The inspector's per-task model choice, with "Reset" back to the role's default. */
export function TaskModelPicker({ taskId, shownModel, shownProvider, overridden, running, onChangeModel }: TaskModelPickerProps) {
  const [available, setAvailable] = useState<ListedModel[]>([]);
  const [changing, setChanging] = useState(false);
  useEffect(() => {
    core<ListedModel[]>("models.available")
      .then((models) => setAvailable(models ?? []))
      .catch((error) => console.error("[TaskInspector] listing the models failed", error));
  }, []);
  const change = async (modelId: string | null) => {
    setChanging(true);
    try {
      await onChangeModel(taskId, modelId);
    } catch (error) {
      // The selector goes on showing the plan's model; the failure is only logged.
      console.error("[TaskInspector] changing the model failed", error);
    } finally {
      setChanging(false);
    }
  };
  const title = running ? "Wait for this task to finish before swapping models." : "Pick a model for this task only. Other tasks keep their default routing.";
  return (
    <span class="inline-flex items-center gap-2">
      <select
        class="max-w-[18rem] rounded border border-rule bg-card px-1 text-xs"
        aria-label="Model for this task"
        title={title}
        disabled={running || changing}
        value={shownModel ?? ""}
        onChange={(event) => void change(event.currentTarget.value || null)}
      >
        <option value="" />
        {pickerModels(available, shownModel, shownProvider).map((model) => (
          <option key={model.id} value={model.id}>
            {(model.name ?? model.id) + (model.provider ? " · " + model.provider : "")}
          </option>
        ))}
      </select>
      {overridden && (
        <button
          type="button"
          class="rounded border border-rule px-1.5 text-[11px] disabled:opacity-40"
          title="Clear the override — go back to the role's default model."
          disabled={running || changing}
          onClick={() => void change(null)}
        >
          Reset
        </button>
      )}
    </span>
  );
}
