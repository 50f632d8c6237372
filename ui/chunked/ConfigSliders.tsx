import type { ComponentChildren } from "preact";
import { CONFIG_RANGES, type MarkovianConfig } from "./types";

export interface SliderSpec {
  field: keyof MarkovianConfig;
  label: string;
  hint?: string;
}

/** One slider per field with its value and range; a move stores that one field. */
export function ConfigSliders({
  config,
  sliders,
  onChange,
  children,
}: {
  config: MarkovianConfig;
  sliders: SliderSpec[];
  onChange: (partial: Partial<MarkovianConfig>) => void;
  children?: ComponentChildren;
}) {
  return (
    <div class="flex flex-col gap-3">
      {sliders.map(({ field, label, hint }) => {
        const range = CONFIG_RANGES[field];
        return (
          <label key={field} class="flex flex-col gap-1" data-field={field}>
            <span class="flex items-center text-[11px] text-text-default">
              {label}
              <span class="ml-auto font-mono text-text-strong" data-testid={`value-${field}`}>
                {config[field].toLocaleString("en-US")}
              </span>
            </span>
            <input
              type="range"
              class="accent-product"
              min={range.min}
              max={range.max}
              step={range.step}
              value={config[field]}
              aria-label={label}
              onInput={(event) => {
                const value = Number(event.currentTarget.value);
                if (Number.isFinite(value)) onChange({ [field]: value });
              }}
            />
            <span class="font-mono text-[9px] text-text-soft">
              {range.min.toLocaleString("en-US")} – {range.max.toLocaleString("en-US")}
            </span>
            {hint && <span class="text-[10px] italic text-text-soft">{hint}</span>}
          </label>
        );
      })}
      {children}
    </div>
  );
}
