// Every model of the registry, read when a view that names models is shown:
// a task's provider is the registry's provider of its model.

import { useEffect, useState } from "preact/hooks";
import { core } from "../foundation/native";

export interface RegistryModel {
  id: string;
  name?: string;
  provider?: string;
}

export function useRegistryModels(): readonly RegistryModel[] {
  const [models, setModels] = useState<RegistryModel[]>([]);
  useEffect(() => {
    let shown = true;
    core<RegistryModel[]>("models.all")
      .then((listed) => shown && setModels(listed ?? []))
      .catch((error) => console.error("[TaskInspector] listing the registry's models failed", error));
    return () => void (shown = false);
  }, []);
  return models;
}
