#pragma once
// What a forage did, kept with the run: the plan, every candidate considered,
// which were selected or rejected and why, each capture's outcome, which
// variant received which sources, and notes. Pure values; any thread.

#include "core/foundation/json.hpp"
#include "core/tools/research/source_candidate.hpp"

#include <map>
#include <string>
#include <vector>

namespace zornes::tools::research {

struct TraceDecision {
    std::string url;
    std::string reason;
};

struct FetchOutcome {
    std::string url;
    bool ok = false;
    size_t bytes = 0;
    std::string error;
};

struct ForageTrace {
    Json plan = Json::object();
    std::vector<SourceCandidate> candidatesConsidered;
    std::vector<TraceDecision> selected;
    std::vector<TraceDecision> rejected;
    std::vector<FetchOutcome> fetchOutcomes;
    /// Variant task id → the URLs it received.
    std::map<std::string, std::vector<std::string>> allocation;
    std::vector<std::string> notes;
};

inline constexpr size_t STORED_TRACE_CANDIDATES = 40;

ForageTrace createTrace(const planning::QueryPlan& plan);
void recordCandidates(ForageTrace& trace, const std::vector<SourceCandidate>& candidates);
void recordSelected(ForageTrace& trace, const std::vector<SourceCandidate>& candidates, const std::string& reason);
void recordRejected(ForageTrace& trace, const std::vector<SourceCandidate>& candidates, const std::string& reason);
void recordFetch(ForageTrace& trace, FetchOutcome outcome);
void recordAllocation(ForageTrace& trace, const std::map<std::string, std::vector<SourceCandidate>>& allocation,
                      const std::vector<std::string>& notes);
void addNote(ForageTrace& trace, std::string note);

Json toJson(const ForageTrace& trace);
/// The trace as stored: only the `limit` best candidates by final score.
Json compactTraceForStorage(const ForageTrace& trace, size_t limit = STORED_TRACE_CANDIDATES);

} // namespace zornes::tools::research
