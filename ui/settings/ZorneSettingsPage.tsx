import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { evolutionPreview, mergeTreePreview, workersPreview } from "./zornePreviews";
import { EVOLUTION_INACTIVE, PAGE_TEXT, PAGE_TITLE, SECTIONS, type SliderControl, type SwitchControl, type TextPiece } from "./zorneSettingsControls";
import { getZorneSettings, onZorneSettingsChanged, patchZorneSettings, resetZorneSettings, type ZorneSettings } from "./zorneSettingsClient";

const DEFAULT_VARIANTS = 300;
const DEFAULT_WORKERS = 6;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Pieces({ pieces }: { pieces: TextPiece[] }) {
  return (
    <>
      {pieces.map((piece, index) =>
        typeof piece === "string" ? piece : "code" in piece ? <code key={index}>{piece.code}</code> : <em key={index}>{piece.em}</em>,
      )}
    </>
  );
}

/** Where a scale mark sits: its number ("$20" and "15 (free tier)" included); "off" sits at the start. */
function markValue(mark: number | string, min: number): number {
  if (typeof mark === "number") return mark;
  const number = Number.parseFloat(mark.replace(/^[^0-9]+/, ""));
  return Number.isFinite(number) ? number : min;
}

function Slider({ control, settings, onPatch }: { control: SliderControl; settings: ZorneSettings; onPatch: (partial: Partial<ZorneSettings>) => void }) {
  const value = settings[control.field];
  const disabled = control.disabledWhen?.(settings) ?? false;
  const preview = control.preview === "workers" ? workersPreview(settings) : control.preview === "mergeTree" ? mergeTreePreview(settings) : null;
  return (
    <div class={joinClassNames("flex flex-col gap-1 py-2", disabled && "opacity-50")} data-field={control.field}>
      <div class="flex items-baseline gap-2">
        <span class="font-display text-xs font-semibold text-text-strong">{control.label}</span>
        <span class="ml-auto font-mono text-lg text-text-strong" data-testid={`value-${control.field}`}>
          {control.format ? control.format(value) : String(value)}
        </span>
        <span class="font-mono text-[10px] text-text-soft">{control.unit}</span>
      </div>
      <input
        type="range"
        class="accent-product"
        min={control.min}
        max={control.max}
        step={control.step}
        value={Math.min(value, control.max)}
        disabled={disabled}
        aria-label={control.label}
        onInput={(event) => {
          const next = Number(event.currentTarget.value);
          if (Number.isFinite(next)) onPatch({ [control.field]: next });
        }}
      />
      {control.marks.length > 0 && (
        <div class="relative h-3 font-mono text-[9px] text-text-soft">
          {control.marks.map((mark) => {
            const share = (markValue(mark, control.min) - control.min) / (control.max - control.min);
            return (
              <span key={String(mark)} class="absolute whitespace-nowrap" style={{ left: `${share * 100}%`, transform: `translateX(-${share * 100}%)` }}>
                {String(mark)}
              </span>
            );
          })}
        </div>
      )}
      <p class="text-[11px] text-text-mute">{control.help}</p>
      {preview && (
        <p class="rounded-md bg-surface-2 px-2 py-1 font-mono text-[10px] text-text-default" data-testid={`preview-${control.preview}`}>
          {preview}
        </p>
      )}
    </div>
  );
}

function Switch({ control, settings, onPatch }: { control: SwitchControl; settings: ZorneSettings; onPatch: (partial: Partial<ZorneSettings>) => void }) {
  const on = settings[control.field];
  return (
    <div class="flex items-start gap-3 py-2" data-field={control.field}>
      <div class="min-w-0 flex-1">
        <p class="font-display text-xs font-semibold text-text-strong">{control.label}</p>
        <p class="text-[11px] text-text-mute">{control.help}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={control.label}
        class={joinClassNames("relative mt-1 h-5 w-9 shrink-0 rounded-full transition-colors", on ? "bg-product" : "bg-surface-3")}
        onClick={() => onPatch({ [control.field]: !on })}
      >
        <span class={joinClassNames("absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-all", on ? "left-4" : "left-0.5")} />
      </button>
    </div>
  );
}

/** The "Zorne" tab: every run setting, read from the core on each change, written one field at a time. */
export function ZorneSettingsPage() {
  const settings = useSignal<ZorneSettings | null>(null);
  const problem = useSignal<string | null>(null);

  const reload = () =>
    getZorneSettings()
      .then((stored) => (settings.value = stored))
      .catch((error) => (problem.value = messageOf(error)));

  useEffect(() => {
    void reload();
    return onZorneSettingsChanged(() => void reload());
  }, []);

  const write = async (change: Promise<ZorneSettings>) => {
    try {
      settings.value = await change;
      problem.value = null;
    } catch (error) {
      // The store kept its value: show what it holds and why the change did not land.
      problem.value = messageOf(error);
      await reload();
    }
  };
  const onPatch = (partial: Partial<ZorneSettings>) => void write(patchZorneSettings(partial));

  const current = settings.value;
  if (!current) return <p class="text-xs text-text-mute">{problem.value ?? "Loading run settings…"}</p>;
  return (
    <div class="flex flex-col gap-4" data-testid="zorne-settings">
      <div>
        <h3 class="font-display text-sm font-semibold text-text-strong">{PAGE_TITLE}</h3>
        <p class="text-[11px] text-text-mute">{PAGE_TEXT}</p>
      </div>
      {problem.value && (
        <p role="alert" class="rounded-md border border-red-300 bg-red-50 px-2 py-1 text-[11px] text-red-700 dark:border-red-800 dark:bg-red-950 dark:text-red-300" data-testid="settings-problem">
          {problem.value}
        </p>
      )}
      {SECTIONS.map((section) => (
        <section key={section.title} class="rounded-lg border border-rule bg-surface-2/50 px-3 py-2" data-section={section.title}>
          <h4 class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{section.title}</h4>
          {section.text && (
            <p class="mt-1 text-[11px] text-text-mute">
              <Pieces pieces={section.text} />
            </p>
          )}
          {section.note === "evolutionInactive" && !current.fitnessEnabled && (
            <p class="mt-1 rounded-md bg-amber-100 px-2 py-1 text-[11px] text-amber-800 dark:bg-amber-950 dark:text-amber-300" data-testid="evolution-inactive">
              {EVOLUTION_INACTIVE}
            </p>
          )}
          {section.controls.map((control) =>
            control.kind === "slider" ? (
              <Slider key={control.field} control={control} settings={current} onPatch={onPatch} />
            ) : (
              <Switch key={control.field} control={control} settings={current} onPatch={onPatch} />
            ),
          )}
          {section.preview === "evolution" && (
            <p class="rounded-md bg-surface-2 px-2 py-1 font-mono text-[10px] text-text-default" data-testid="preview-evolution">
              {evolutionPreview(current)}
            </p>
          )}
        </section>
      ))}
      <footer class="flex items-center gap-2">
        <span class="text-[11px] text-text-mute">{`Defaults: ${DEFAULT_VARIANTS} variants / ${DEFAULT_WORKERS} workers, all passes on.`}</span>
        <button type="button" class="ml-auto h-7 rounded-md border border-rule px-3 font-display text-xs text-text-default hover:bg-hover-bg" onClick={() => void write(resetZorneSettings())}>
          Reset to defaults
        </button>
      </footer>
    </div>
  );
}
