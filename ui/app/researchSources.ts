// What the research sources view reads from a run's stored forage trace. The
// trace is written by the core; every field is read leniently.

type Entry = Record<string, unknown>;

const list = (value: unknown): Entry[] => (Array.isArray(value) ? value.filter((item): item is Entry => !!item && typeof item === "object") : []);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export interface ResearchSourcesView {
  summary: string;
  queries: { query: string; angle: string }[];
  candidates: { score: string; angle: string; url: string; label: string }[];
  captures: { succeeded: number; failed: number; failures: { url: string; error: string }[] };
  allocation: { taskId: string; urls: string }[];
  notes: string[];
}

/** The view of a forage trace: the counts line, the query plan, the best candidates, captures, allocation and notes. */
export function researchSourcesView(trace: Entry): ResearchSourcesView {
  const outcomes = list(trace.fetchOutcomes);
  const succeeded = outcomes.filter((outcome) => outcome.ok === true).length;
  const failures = outcomes.filter((outcome) => outcome.ok !== true);
  const considered = list(trace.candidatesConsidered);
  const allocationEntries = Object.entries((trace.allocation ?? {}) as Record<string, unknown>).filter(
    (entry): entry is [string, string[]] => Array.isArray(entry[1]) && entry[1].length > 0,
  );
  const stats = (trace.stats ?? {}) as Entry;
  const pages = count(stats.fetched) ?? (outcomes.length > 0 ? succeeded : null);
  const candidates = count(stats.considered) ?? (considered.length > 0 ? considered.length : null);
  const allocations = count(stats.allocated);
  const summary =
    pages !== null && candidates !== null
      ? `${pages} pages captured · ${candidates} candidates considered · ${allocations ?? allocationEntries.reduce((sum, [, urls]) => sum + urls.length, 0)} allocations`
      : "The evidence trail behind this run";
  return {
    summary,
    queries: list((trace.plan as Entry | undefined)?.queries).map((query) => ({ query: text(query.query), angle: text(query.angle) })),
    candidates: considered.slice(0, 20).map((candidate) => ({
      score: (count(candidate.finalScore) ?? 0).toFixed(2),
      angle: text(candidate.angle),
      url: text(candidate.url),
      label: text(candidate.title) || text(candidate.domain) || text(candidate.url),
    })),
    captures: { succeeded, failed: failures.length, failures: failures.slice(0, 8).map((outcome) => ({ url: text(outcome.url), error: text(outcome.error) })) },
    allocation: allocationEntries.slice(0, 30).map(([taskId, urls]) => ({ taskId, urls: urls.join("  ·  ") })),
    notes: (Array.isArray(trace.notes) ? trace.notes : []).filter((note): note is string => typeof note === "string"),
  };
}
