import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { joinClassNames } from "../foundation/joinClassNames";
import { chipView, defaultHeaderHint, popoverSide, rotationText } from "./modelChipView";
import {
  groupByProvider,
  INHERIT_WORKER,
  onRoutingChanged,
  readCatalogue,
  setAllRoles,
  setRoleModel,
  type AppMode,
  type Catalogue,
  type ModelInfo,
} from "./routingClient";

export interface ModelChipProps {
  mode?: AppMode;
  onChange?: (model: ModelInfo | undefined) => void;
  onOpenSettings?: () => void;
  variant?: "chip" | "inline";
  align?: "left" | "right";
  label?: string;
  headerHint?: string;
  showMixPolicies?: boolean;
  allowInherit?: boolean;
  applyAll?: boolean;
}

const MIX_TAGS: Record<string, string> = { "mix:premium": "best", "mix:fast": "fastest" };

/** A small picker of the model that serves one routing role (or, with `applyAll`, every role). */
export function ModelChip({
  mode = "CODE_GEN",
  onChange,
  onOpenSettings,
  variant = "chip",
  align = "left",
  label,
  headerHint,
  showMixPolicies = true,
  allowInherit = false,
  applyAll = false,
}: ModelChipProps) {
  const catalogue = useSignal<Catalogue | null>(null);
  const open = useSignal(false);
  const side = useSignal<"left" | "right">(align);
  const root = useRef<HTMLDivElement>(null);

  const reload = () =>
    readCatalogue()
      .then((read) => (catalogue.value = read))
      .catch((error) => console.error("[ModelChip] reading the routing failed", error));
  useEffect(() => {
    void reload();
    return onRoutingChanged(() => void reload());
  }, []);

  useEffect(() => {
    if (!open.value) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) open.value = false;
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") open.value = false;
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open.value]);

  const current = catalogue.value;
  if (!current) return null;
  const view = chipView(current, { mode, label, applyAll, allowInherit });

  const choose = async (value: string, picked: ModelInfo | undefined) => {
    open.value = false;
    try {
      await (applyAll ? setAllRoles(value) : setRoleModel(mode, value));
    } catch (error) {
      console.error("[ModelChip] changing the routing failed", error);
    }
    await reload();
    onChange?.(picked);
  };
  const toggle = () => {
    if (!open.value && root.current) {
      const rect = root.current.getBoundingClientRect();
      side.value = popoverSide(align, rect, window.innerWidth);
    }
    open.value = !open.value;
  };
  const modelById = (id: string) => current.models.find((model) => model.id === id);
  const worker = current.routing.resolved.CODE_GEN;

  return (
    <div ref={root} class="relative inline-flex" data-chip={label ?? mode}>
      <button
        type="button"
        title={view.title}
        aria-expanded={open.value}
        class={joinClassNames(
          "inline-flex items-center gap-1 rounded-md text-[11px]",
          variant === "chip" ? "h-7 border border-rule bg-card px-2" : "px-1 text-text-mute hover:text-text-strong",
        )}
        onClick={toggle}
      >
        <span aria-hidden="true" class={view.healthy ? "text-product" : "text-amber-500"} data-healthy={view.healthy}>
          ◆
        </span>
        {variant === "inline" && label && <span class="text-text-soft">{label}</span>}
        <span class="font-medium text-text-default" data-testid="chip-value">
          {view.text}
        </span>
        {variant === "chip" && view.resolved?.isRuntimeMode && !view.mix && !view.inherits && <span class="rounded bg-surface-3 px-1 text-[9px]">Mode</span>}
        {variant === "chip" && !view.healthy && <span class="text-amber-600">no key</span>}
      </button>
      {open.value && (
        <div
          class={joinClassNames(
            "absolute bottom-full z-50 mb-2 flex max-h-[60vh] w-[288px] flex-col overflow-hidden rounded-lg border border-rule bg-card shadow-2xl",
            side.value === "left" ? "left-0" : "right-0",
          )}
          role="listbox"
          data-side={side.value}
        >
          <div class="flex items-start border-b border-rule-soft px-3 py-2">
            <div class="min-w-0 flex-1">
              <p class="font-display text-xs font-semibold text-text-strong">{applyAll ? "All roles" : `${label ?? "Zorne"} model`}</p>
              <p class="text-[10px] text-text-mute">{headerHint ?? defaultHeaderHint(mode)}</p>
            </div>
            {onOpenSettings && (
              <button
                type="button"
                class="text-[10px] text-product hover:underline"
                title="Open full routing settings"
                onClick={() => {
                  open.value = false;
                  onOpenSettings();
                }}
              >
                All routes
              </button>
            )}
          </div>
          <div class="min-h-0 flex-1 overflow-y-auto py-1">
            {allowInherit && (
              <Option
                text="Auto · same as Workers"
                tag="follows"
                title={`Always use the Workers model (currently ${worker?.name ?? ""}).`}
                checked={view.inherits}
                onChoose={() => void choose(INHERIT_WORKER, worker)}
              />
            )}
            {showMixPolicies && (
              <Section title="Mix across tasks">
                {current.routing.mixPolicies.map((mix) => (
                  <Option
                    key={mix.value}
                    text={mix.label}
                    tag={MIX_TAGS[mix.value]}
                    disabled={!mix.available}
                    checked={view.mix?.value === mix.value}
                    title={mix.available ? `Rotate DAG tasks across: ${rotationText(mix, current.models)}` : "Add API keys for at least two providers in this tier to enable."}
                    onChoose={() => void choose(mix.value, modelById(mix.rotation[0] ?? ""))}
                  />
                ))}
              </Section>
            )}
            {groupByProvider(current.models).map((group) => (
              <Section key={group.provider} title={group.label}>
                {group.models.map((model) => {
                  const available = current.available.has(model.id);
                  return (
                    <Option
                      key={model.id}
                      text={`${model.name}${model.isFree ? " · free" : ""}`}
                      tag={model.isRuntimeMode ? "Runtime Mode" : undefined}
                      detail={`${Math.round(model.contextWindow / 1000)}K`}
                      disabled={!available}
                      checked={view.checkedModel === model.id}
                      title={available ? undefined : "Add an API key under Settings → Cloud Models to enable."}
                      onChoose={() => void choose(model.id, model)}
                    />
                  );
                })}
              </Section>
            ))}
          </div>
          <p class="border-t border-rule-soft px-3 py-1.5 text-[10px] text-text-soft">Greyed-out models need an API key — Settings → Cloud Models.</p>
        </div>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: preact.ComponentChildren }) {
  return (
    <div class="py-1">
      <p class="px-3 py-0.5 font-mono text-[9px] uppercase tracking-widest text-text-soft">{title}</p>
      {children}
    </div>
  );
}

function Option({
  text,
  tag,
  detail,
  title,
  disabled = false,
  checked,
  onChoose,
}: {
  text: string;
  tag?: string;
  detail?: string;
  title?: string;
  disabled?: boolean;
  checked: boolean;
  onChoose: () => void;
}) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={checked}
      disabled={disabled}
      title={title}
      class="flex w-full items-center gap-1.5 px-3 py-1 text-left text-[11px] text-text-default hover:bg-hover-bg disabled:cursor-not-allowed disabled:opacity-40"
      onClick={onChoose}
    >
      <span class="w-3 text-product">{checked ? "✓" : ""}</span>
      <span class="min-w-0 flex-1 truncate">{text}</span>
      {tag && <span class="rounded bg-surface-3 px-1 text-[9px] text-text-mute">{tag}</span>}
      {detail && <span class="font-mono text-[9px] text-text-soft">{detail}</span>}
    </button>
  );
}
