import { ModelChip } from "../settings/ModelChip";
import type { Screen } from "./screen";

/** The role chips under the composer: planner, merger and workers, and one for all roles at once. */
export function ComposerModelChips({ screen }: { screen: Screen }) {
  const openSettings = () => {
    screen.settingsTab.value = "routing";
    screen.settingsOpen.value = true;
  };
  return (
    <div class="mt-1.5 flex items-center gap-3 px-1" data-testid="model-chips">
      <ModelChip
        variant="inline"
        label="planner"
        mode="ARCHITECT"
        headerHint="Plans variant angles & the dependency DAG"
        showMixPolicies={false}
        onOpenSettings={openSettings}
      />
      <ModelChip
        variant="inline"
        label="merger"
        mode="MERGER"
        headerHint="Synthesizes fan-in merge tasks"
        showMixPolicies={false}
        allowInherit
        onOpenSettings={openSettings}
      />
      <ModelChip
        variant="inline"
        label="workers"
        mode="CODE_GEN"
        headerHint="Runs every variant task (all non-planner, non-merger agents)"
        onOpenSettings={openSettings}
      />
      <div class="ml-auto">
        <ModelChip
          variant="inline"
          label="all"
          mode="CODE_GEN"
          headerHint="Apply one model to planner, merger & workers"
          showMixPolicies={false}
          applyAll
          align="right"
          onOpenSettings={openSettings}
        />
      </div>
    </div>
  );
}
