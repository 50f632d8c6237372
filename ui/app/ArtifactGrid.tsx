import type { Screen } from "./screen";
import { placeholderCounts } from "./placeholderTiles";
import { Tile } from "../artifacts/ArtifactTile";
import { gridArtifacts, handleTogglePin } from "../artifacts/artifactActions";
import { toggleCompared } from "../artifacts/compareSelection";
import { taskTitles, tileName } from "../artifacts/tileName";

/** The run's artifacts as tiles, pinned first, followed while busy by streaming and waiting tiles. */
export function ArtifactGrid({ screen }: { screen: Screen }) {
  const run = screen.currentRun.value;
  const artifacts = screen.artifacts.value;
  const busy = run !== null && screen.inFlight.value && screen.activeRunId.value === run.id;
  if (artifacts.length === 0 && !busy) {
    return (
      <div class="flex h-full items-center justify-center">
        <p class="font-display text-sm tracking-wide text-text-soft">Ready for your first zorne command...</p>
      </div>
    );
  }
  const placeholders = busy
    ? placeholderCounts(run?.prompt ?? "", artifacts.length, run, screen.liveView.value)
    : { streaming: [], running: 0, pending: 0 };
  const selected = screen.selectedArtifactId.value;
  const compareMode = screen.compareMode.value;
  const compared = screen.compareSelection.value;
  const live = screen.liveView.value;
  const titles = taskTitles(run?.plan, live && live.run_id === run?.id ? live.plan : null);
  return (
    <div class="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-2 p-4 2xl:grid-cols-10">
      {gridArtifacts(artifacts, screen.pinFilter.value).map((artifact) => (
        <Tile
          key={artifact.id}
          artifact={artifact}
          name={tileName(artifact, titles)}
          selected={artifact.id === selected}
          pinned={artifact.metadata.pinned === true}
          compareMode={compareMode}
          checked={compareMode && compared.includes(artifact.id)}
          onSelect={(chosen) =>
            compareMode
              ? (screen.compareSelection.value = toggleCompared(screen.compareSelection.value, chosen.id))
              : (screen.selectedArtifactId.value = chosen.id)
          }
          onTogglePin={(chosen) => void handleTogglePin(screen, chosen)}
        />
      ))}
      {placeholders.streaming.map(([taskId, text]) => (
        <Tile key={`stream-${taskId}`} running streamedText={text} />
      ))}
      {Array.from({ length: placeholders.running }, (_, i) => (
        <Tile key={`running-${i}`} running />
      ))}
      {Array.from({ length: placeholders.pending }, (_, i) => (
        <Tile key={`pending-${i}`} pending />
      ))}
    </div>
  );
}
