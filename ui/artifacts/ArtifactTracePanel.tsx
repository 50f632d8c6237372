// "Trace Logs" under a non-HTML artifact: the chunk timeline when it came from a
// chunked run, else the synthetic provenance.

import { useEffect, useState } from "preact/hooks";
import type { ArtifactRecord } from "../app/types";
import { getMarkovianRun } from "../chunked/chunkedClient";
import type { MarkovianRun } from "../chunked/types";
import { joinClassNames } from "../foundation/joinClassNames";
import { chunkedTrace, syntheticTrace, type CodeRoute, type TraceTone } from "./artifactTrace";
import { currentCodeRoute } from "./traceSources";

const TONE_CLASS: Record<TraceTone, string> = {
  neutral: "text-text-mute",
  success: "text-emerald-600",
  warning: "text-amber-600",
};

export function ArtifactTracePanel({ artifact }: { artifact: ArtifactRecord }) {
  const runId = typeof artifact.metadata?.markovianRunId === "string" ? artifact.metadata.markovianRunId : null;
  const [run, setRun] = useState<MarkovianRun | null>(null);
  const [route, setRoute] = useState<CodeRoute | null>(null);

  useEffect(() => {
    setRun(null);
    if (!runId) return;
    let live = true;
    getMarkovianRun(runId)
      .then((found) => live && setRun(found))
      .catch((error) => console.error("[Trace] loading the chunked run failed", error));
    return () => {
      live = false;
    };
  }, [runId]);

  useEffect(() => {
    if (run) return;
    let live = true;
    currentCodeRoute()
      .then((found) => live && setRoute(found))
      .catch((error) => console.error("[Trace] reading the current route failed", error));
    return () => {
      live = false;
    };
  }, [run]);

  const events = run ? chunkedTrace(run, artifact.metadata) : syntheticTrace(artifact, route, Date.now());
  return (
    <section class="shrink-0 border-t border-rule-soft p-3" data-testid="trace-panel">
      <header class="mb-2 flex items-baseline gap-2">
        <h3 class="font-display text-[11px] font-semibold text-text-strong">Trace Logs</h3>
        <span class="font-mono text-[10px] text-text-mute">
          {events.length + " events"}
          {run ? " · markovian" : ""}
        </span>
      </header>
      <ol class="flex flex-col gap-1 font-mono text-[10px]">
        {events.map((event, index) => (
          <li key={index} class="flex gap-2" data-testid="trace-event">
            <span class="w-16 shrink-0 text-right text-text-soft">{event.offset}</span>
            <span class={joinClassNames("w-16 shrink-0 font-semibold", TONE_CLASS[event.tone])}>{event.tag}</span>
            <span class="min-w-0 flex-1 break-words text-text-default">{event.text}</span>
          </li>
        ))}
      </ol>
      {!run && <p class="mt-2 text-[10px] text-text-soft">Synthetic events. Real chunk timelines render here when the artifact came from a Markovian run.</p>}
    </section>
  );
}
