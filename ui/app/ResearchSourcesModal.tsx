import type { ComponentChildren } from "preact";
import { openExternal } from "../foundation/openExternal";
import { ModalFrame } from "../library/ModalFrame";
import { researchSourcesView } from "./researchSources";

function Part({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="mt-3">
      <h3 class="font-mono text-[10px] uppercase tracking-widest text-text-soft">{title}</h3>
      <div class="mt-1 text-xs text-text-default">{children}</div>
    </section>
  );
}

/** "Research sources": the evidence trail of a run's web forage. */
export function ResearchSourcesModal({ trace, onClose }: { trace: Record<string, unknown>; onClose: () => void }) {
  const view = researchSourcesView(trace);
  return (
    <ModalFrame label="Research sources" testId="research-sources" boxClass="max-h-[85vh] w-[44rem] overflow-y-auto bg-paper" onClose={onClose}>
      <h2 class="font-display text-base font-semibold text-text-strong">Research sources</h2>
      <p class="text-[11px] text-text-mute" data-testid="research-summary">{view.summary}</p>
      <Part title="Query plan">
        {view.queries.map((query, index) => (
          <p key={index}>
            {query.query} <span class="text-text-mute">({query.angle})</span>
          </p>
        ))}
      </Part>
      <Part title="Top candidates (by score)">
        {view.candidates.map((candidate, index) => (
          <p key={index} class="truncate">
            <span class="font-mono">{candidate.score}</span> <span class="text-text-mute">{candidate.angle}</span>{" "}
            <a
              href={candidate.url}
              class="text-product underline"
              onClick={(event) => {
                event.preventDefault();
                void openExternal(candidate.url);
              }}
            >
              {candidate.label}
            </a>
          </p>
        ))}
      </Part>
      <Part title="Captures">
        <p>{view.captures.succeeded + " succeeded" + " · " + view.captures.failed + " failed"}</p>
        {view.captures.failures.map((failure, index) => (
          <p key={index} class="truncate text-red-700 dark:text-red-400">{"✕ " + failure.url + " — " + failure.error}</p>
        ))}
      </Part>
      <Part title="Per-variant allocation">
        {view.allocation.map((entry) => (
          <p key={entry.taskId} class="truncate">
            <span class="font-mono">{entry.taskId}</span> {entry.urls}
          </p>
        ))}
      </Part>
      {view.notes.length > 0 && (
        <Part title="Notes">
          {view.notes.map((note, index) => (
            <p key={index}>{"— " + note}</p>
          ))}
        </Part>
      )}
    </ModalFrame>
  );
}
