// The task inspector's route section: the mode asked for and the one the task
// ran as, the winning route, its reasons, step-downs and plan. Page thread only.

import { Field, Section } from "./InspectorParts";
import { modeText, routeChanged, stepTime } from "./inspectorText";

/** The route record the engine leaves in a task's artifact metadata. */
export interface RouteRecord {
  requested?: string;
  routed?: string;
  winningModel?: string;
  resolvedMode?: string;
  decisionId?: string;
  savings?: number;
  fromCache?: boolean;
  reasons?: string[];
  stepDowns?: { code?: string; from?: string; to?: string; note?: string }[];
  plan?: { role?: string; class?: string; rung?: string | number; ms?: number; model?: string; lane?: string }[];
  refused?: number;
}

export function RouteSection({ route }: { route: RouteRecord }) {
  const changed = routeChanged(route.requested, route.routed);
  return (
    <Section title="Kestrivel route">
      <Field label="Asked for">{modeText(route.requested)}</Field>
      <Field label={changed ? "Ran as" : "Ran as (unchanged)"}>
        <span class={changed ? "font-semibold text-product" : undefined}>{modeText(route.routed)}</span>
      </Field>
      {route.winningModel && <Field label="Winning route">{route.winningModel}</Field>}
      {route.resolvedMode && route.resolvedMode !== route.routed && <Field label="Runtime resolved">{modeText(route.resolvedMode)}</Field>}
      {route.decisionId && <Field label="Decision id">{route.decisionId}</Field>}
      {typeof route.savings === "number" && <Field label="Savings">{"$" + route.savings.toFixed(4) + (route.fromCache ? " · cached" : "")}</Field>}
      {route.reasons && route.reasons.length > 0 && (
        <ul class="list-disc pl-5">
          {route.reasons.map((reason, i) => (
            <li key={i}>{reason}</li>
          ))}
        </ul>
      )}
      {(route.stepDowns ?? []).map((step, i) => (
        <div key={i} class="rounded bg-amber-50 px-2 py-1 text-amber-900" title={step.note}>
          {step.code} {modeText(step.from)} → {modeText(step.to)} — {step.note}
        </div>
      ))}
      <div class="flex flex-wrap gap-1">
        {(route.plan ?? []).map((entry, i) => (
          <span key={i} class="rounded bg-surface-3 px-1.5 py-0.5 font-mono text-[10px]" title={[entry.model, entry.lane].filter(Boolean).join(" · ")}>
            {(entry.role || "step") + (entry.class ? ":" + entry.class : "") + (entry.rung !== undefined ? " · " + entry.rung : "") + (typeof entry.ms === "number" ? " · " + stepTime(entry.ms) : "")}
          </span>
        ))}
        {(route.refused ?? 0) > 0 && (
          <span class="rounded bg-red-50 px-1.5 py-0.5 font-mono text-[10px] text-red-800">
            {route.refused + " rung" + (route.refused! > 1 ? "s" : "") + " refused"}
          </span>
        )}
      </div>
    </Section>
  );
}
