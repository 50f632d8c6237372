/*
 * Builds up a ForageTrace step by step and turns it into JSON. The trace starts with its plan
 * already serialised, the record calls append candidates, decisions, outcomes and notes in the
 * order they arrive, and both serialisers go through one helper, so their output has the same
 * shape. They differ only in the candidate list they pass: the full one, or the best few for
 * storage.
 */
#include "core/tools/research/forage_trace.hpp"

#include <algorithm>

namespace zornes::tools::research {

ForageTrace createTrace(const planning::QueryPlan& plan)
{
    ForageTrace trace;
    trace.plan = planning::toJson(plan);
    return trace;
}

// Appends without looking for duplicates, so a candidate recorded in two batches appears twice.
void recordCandidates(ForageTrace& trace, const std::vector<SourceCandidate>& candidates)
{
    trace.candidatesConsidered.insert(trace.candidatesConsidered.end(), candidates.begin(), candidates.end());
}

void recordSelected(ForageTrace& trace, const std::vector<SourceCandidate>& candidates, const std::string& reason)
{
    for (const auto& candidate : candidates)
        trace.selected.push_back({candidate.url, reason});
}

void recordRejected(ForageTrace& trace, const std::vector<SourceCandidate>& candidates, const std::string& reason)
{
    for (const auto& candidate : candidates)
        trace.rejected.push_back({candidate.url, reason});
}

void recordFetch(ForageTrace& trace, FetchOutcome outcome)
{
    trace.fetchOutcomes.push_back(std::move(outcome));
}

// URL lists are replaced but notes are appended: a second call overwrites the lists of the ids it
// names, keeps those of other ids, and adds its notes after the earlier ones.
void recordAllocation(ForageTrace& trace, const std::map<std::string, std::vector<SourceCandidate>>& allocation,
                      const std::vector<std::string>& notes)
{
    for (const auto& [id, sources] : allocation) {
        auto& urls = trace.allocation[id];
        urls.clear();
        for (const auto& source : sources)
            urls.push_back(source.url);
    }
    trace.notes.insert(trace.notes.end(), notes.begin(), notes.end());
}

void addNote(ForageTrace& trace, std::string note)
{
    trace.notes.push_back(std::move(note));
}

namespace {

Json decisionsJson(const std::vector<TraceDecision>& decisions)
{
    Json out = Json::array();
    for (const auto& d : decisions)
        out.push_back(Json{{"url", d.url}, {"reason", d.reason}});
    return out;
}

// Takes the candidates apart from the trace, so a shortened list can be written while the other
// sections still come from the trace whole.
Json traceJson(const ForageTrace& trace, const std::vector<SourceCandidate>& candidates)
{
    Json considered = Json::array();
    for (const auto& c : candidates)
        considered.push_back(toJson(c));
    Json outcomes = Json::array();
    for (const auto& o : trace.fetchOutcomes)
        outcomes.push_back(Json{{"url", o.url}, {"ok", o.ok}, {"bytes", o.bytes}, {"error", o.error}});
    Json allocation = Json::object();
    for (const auto& [id, urls] : trace.allocation)
        allocation[id] = urls;
    return Json{{"plan", trace.plan},
                {"candidatesConsidered", std::move(considered)},
                {"selected", decisionsJson(trace.selected)},
                {"rejected", decisionsJson(trace.rejected)},
                {"fetchOutcomes", std::move(outcomes)},
                {"allocation", std::move(allocation)},
                {"notes", trace.notes}};
}

} // namespace

Json toJson(const ForageTrace& trace)
{
    return traceJson(trace, trace.candidatesConsidered);
}

Json compactTraceForStorage(const ForageTrace& trace, size_t limit)
{
    // Sorting a copy keeps the trace in arrival order, and the stable sort leaves equal scores in
    // that order. With 100 candidates and a limit of 40, the 60 lowest are dropped.
    std::vector<SourceCandidate> best = trace.candidatesConsidered;
    std::stable_sort(best.begin(), best.end(),
                     [](const SourceCandidate& a, const SourceCandidate& b) { return a.finalScore > b.finalScore; });
    if (best.size() > limit)
        best.resize(limit);
    return traceJson(trace, best);
}

} // namespace zornes::tools::research
