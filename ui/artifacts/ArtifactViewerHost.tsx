import type { Screen } from "../app/screen";
import { gridArtifacts, handleRefineArtifact, saveArtifact, saveArtifactSoon } from "./artifactActions";
import { ArtifactViewerModal } from "./ArtifactViewerModal";

/** The viewer over the screen's selected artifact, stepping in the grid's order. */
export function ArtifactViewerHost({ screen }: { screen: Screen }) {
  const order = gridArtifacts(screen.artifacts.value, screen.pinFilter.value);
  const index = order.findIndex((artifact) => artifact.id === screen.selectedArtifactId.value);
  const unstored = screen.unstoredArtifact.value;
  const artifact =
    order[index] ??
    screen.artifacts.value.find((entry) => entry.id === screen.selectedArtifactId.value) ??
    (unstored && unstored.id === screen.selectedArtifactId.value ? unstored : undefined);
  if (!artifact) return null;
  return (
    <ArtifactViewerModal
      key={artifact.id}
      artifact={artifact}
      onClose={() => (screen.selectedArtifactId.value = null)}
      position={index >= 0 ? { index, total: order.length } : undefined}
      onNavigate={(step) => {
        const next = order[index + step];
        if (next) screen.selectedArtifactId.value = next.id;
      }}
      onRefine={(instruction) => handleRefineArtifact(screen, instruction)}
      onUpdate={(record) => (record.version !== artifact.version ? void saveArtifact(screen, record) : saveArtifactSoon(screen, record))}
    />
  );
}
