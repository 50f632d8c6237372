import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import {
  DEFAULT_MODE_MAP,
  groupByProvider,
  KESTRIVEL_FAMILY,
  readCatalogue,
  resetRole,
  setFamily,
  setKestrivelRouting,
  setMixed,
  setRoleModel,
  type Catalogue,
  type ModelInfo,
  type RoutingView,
} from "./routingClient";
import { modelOptionText, routedSummary, ROUTING_ROLES, unavailableReason } from "./routingText";

const SHORT = 3500;
const LONG = 5500;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function ModelSelect({ catalogue, value, onChoose, label }: { catalogue: Catalogue; value: string; onChoose: (id: string) => void; label: string }) {
  const groups = groupByProvider(catalogue.models).flatMap((group) => {
    if (group.provider !== "kestrivel") return [group];
    const classes = group.models.filter((model) => model.kestrivelClass);
    const dispositions = group.models.filter((model) => !model.kestrivelClass);
    return [
      { ...group, label: "Kestrivel Runtime · classes", models: classes },
      { ...group, label: "Kestrivel Runtime · dispositions", models: dispositions },
    ].filter((entry) => entry.models.length > 0);
  });
  return (
    <select
      aria-label={label}
      class="h-8 w-full rounded-md border border-rule bg-card px-2 text-xs text-text-default focus:border-product focus:outline-none"
      value={value}
      onChange={(event) => onChoose(event.currentTarget.value)}
    >
      {groups.map((group) => (
        <optgroup key={group.label} label={group.label}>
          {group.models.map((model: ModelInfo) => (
            <option key={model.id} value={model.id}>
              {modelOptionText(model, catalogue.available.has(model.id))}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

/** The "Model routing" tab: one-tap family routing and one model per role. */
export function RoutingTab() {
  const catalogue = useSignal<Catalogue | null>(null);
  const message = useSignal<{ text: string; tone: "ok" | "bad" } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const reload = () =>
    readCatalogue()
      .then((read) => (catalogue.value = read))
      .catch((error) => (message.value = { text: messageOf(error), tone: "bad" }));
  useEffect(() => {
    void reload();
    return () => clearTimeout(timer.current);
  }, []);

  const say = (text: string, tone: "ok" | "bad", ms: number) => {
    clearTimeout(timer.current);
    message.value = { text, tone };
    timer.current = setTimeout(() => (message.value = null), ms);
  };
  const change = async (action: () => Promise<RoutingView>, done?: (view: RoutingView) => void, failed?: () => void) => {
    try {
      const view = await action();
      done?.(view);
    } catch (error) {
      if (failed) failed();
      else say(messageOf(error), "bad", SHORT);
    }
    await reload();
  };

  const current = catalogue.value;
  if (!current) return <p class="text-xs text-text-mute">{message.value?.text ?? "Loading models…"}</p>;
  const families = current.routing.families;
  const availableFamilies = families.filter((family) => family.available).length;
  const mixEnabled = availableFamilies >= 2;

  return (
    <div class="flex flex-col gap-3" data-testid="routing-tab">
      <p class="text-[11px] text-text-mute">
        Pick which model handles each app mode. Models without an API key are shown but flagged as unavailable until you add a key under <b>API keys</b>.
      </p>
      <div class="rounded-lg border border-rule bg-surface-2 p-3">
        <p class="font-display text-xs font-semibold text-text-strong">
          Set all modes to… <span class="font-normal text-text-mute">— one tap routes every mode to a model family.</span>
        </p>
        <div class="mt-2 flex flex-wrap gap-1.5">
          <button
            type="button"
            class="h-7 rounded-md border border-rule px-2 text-xs disabled:opacity-40"
            disabled={!mixEnabled}
            title={mixEnabled ? "Route each app mode to a different model family for a heterogeneous DAG" : "Add keys for at least two different providers to enable mixed routing"}
            onClick={() =>
              void change(
                setMixed,
                (view) => say(`Mixed routing applied. ${routedSummary(view.assigned ?? {}, current.models, false)}`, "ok", LONG),
                () => say("No models available — add at least one API key first.", "bad", SHORT),
              )
            }
          >
            Mix
          </button>
          {families.map((family) => {
            const kestrivel = family.id === KESTRIVEL_FAMILY;
            const label = kestrivel ? "Kestrivel modes" : `All ${family.label}`;
            const title = kestrivel
              ? "Route each role to the Kestrivel mode its work needs: code for workers, deep for planning and merges, auto where inputs are mixed"
              : family.available
                ? `Route all modes to the best available ${family.label} model`
                : `Add a relevant API key to enable ${family.label}`;
            return (
              <button
                key={family.id}
                type="button"
                class="h-7 rounded-md border border-rule px-2 text-xs disabled:opacity-40"
                disabled={!family.available}
                title={title}
                onClick={() =>
                  void (kestrivel
                    ? change(
                        setKestrivelRouting,
                        (view) => say(`Kestrivel modes applied. ${routedSummary(view.assigned ?? {}, current.models, true)}`, "ok", LONG),
                        () => say("Kestrivel Runtime has no routable mode right now — check the runtime in API keys.", "bad", SHORT),
                      )
                    : change(
                        () => setFamily(family.id),
                        (view) => say(`All modes now use ${view.picked?.name ?? ""}.`, "ok", SHORT),
                        () => say(`No ${family.label} model available — add the right API key first.`, "bad", SHORT),
                      ))
                }
              >
                {label}
              </button>
            );
          })}
        </div>
        {message.value && (
          <p class={joinClassNames("mt-2 text-[11px]", message.value.tone === "ok" ? "text-product" : "text-red-600 dark:text-red-400")} data-testid="routing-message">
            {message.value.text}
          </p>
        )}
      </div>
      {ROUTING_ROLES.map(({ role, label, hint }) => {
        const value = current.routing.modeMap[role];
        const chosen = current.models.find((model) => model.id === value);
        const reason = unavailableReason(chosen, current.available.has(value), role);
        return (
          <div key={role} class="rounded-lg border border-rule bg-surface-2 p-3" data-role={role}>
            <div class="flex items-center gap-2">
              <span class="font-display text-xs font-semibold text-text-strong">{label}</span>
              <span class="text-[11px] text-text-mute">{hint}</span>
              <button
                type="button"
                class="ml-auto text-[11px] text-text-mute hover:text-text-strong"
                title={`Reset to default (${DEFAULT_MODE_MAP[role]})`}
                onClick={() => void change(() => resetRole(role))}
              >
                Reset
              </button>
            </div>
            <div class="mt-2">
              <ModelSelect catalogue={current} value={value} label={label} onChoose={(id) => void change(() => setRoleModel(role, id))} />
            </div>
            {reason && <p class="mt-1 text-[11px] text-amber-700 dark:text-amber-400">{reason}</p>}
          </div>
        );
      })}
    </div>
  );
}
