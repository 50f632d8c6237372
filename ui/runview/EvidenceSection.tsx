// The task inspector's evidence section: how well a task's claims are
// supported by the sources it cites. Page thread only.

import { Field, Section } from "./InspectorParts";

export function EvidenceSection({ evidence }: { evidence: Record<string, unknown> }) {
  const num = (key: string) => (typeof evidence[key] === "number" ? (evidence[key] as number) : 0);
  const score = evidence.score;
  const hallucinated = num("hallucinatedCitations");
  const uncited = num("uncited");
  return (
    <Section title="Evidence verification">
      <Field label="evidence-verified support">{typeof score === "number" ? Math.round(score * 100) + "%" : "—"}</Field>
      <p>
        {"sources: " + num("sources") + " · claims supported: " + num("supported") + "/" + num("claims") +
          (hallucinated > 0 ? ` · ${hallucinated} hallucinated citation${hallucinated === 1 ? "" : "s"}` : "") +
          (uncited > 0 ? ` · ${uncited} uncited` : "")}
      </p>
      <p class="text-text-soft">Measures support against the cited sources, not truth.</p>
    </Section>
  );
}
