// The grid's compare selection: at most four artifact ids in the order chosen.

export const COMPARE_LIMIT = 4;

/** The selection with the id removed when present, else added while there is room. */
export function toggleCompared(selection: readonly string[], id: string): string[] {
  if (selection.includes(id)) return selection.filter((entry) => entry !== id);
  return selection.length < COMPARE_LIMIT ? [...selection, id] : [...selection];
}

/** The selected artifacts of the run, in selection order; ids of other runs drop out. */
export function comparedArtifacts<T extends { id: string }>(selection: readonly string[], artifacts: readonly T[]): T[] {
  return selection.flatMap((id) => artifacts.filter((artifact) => artifact.id === id).slice(0, 1));
}
