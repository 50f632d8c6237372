#pragma once
// The research query planner: turns a research prompt into a `QueryPlan` (the
// kind of research asked for, up to five search queries, the terms a good
// source must hold, optional terms, freshness and citation flags) with no
// model call. Used by the forage, the web-search tool and the send handler.
// Pure; any thread.

#include "core/foundation/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

inline constexpr size_t kMaxPlannedQueries = 5;
inline constexpr size_t kMaxQueryTerms = 12;
inline constexpr int64_t kCleanedPromptLimit = 240;

struct PlannedQuery {
    std::string query;
    /// "primary", "error", "official-source", "freshness", "verification", "comparison" or "open_research".
    std::string angle;
    /// 1 (highest) to 3.
    int priority = 1;
    std::string rationale;
};

struct QueryPlan {
    std::string originalPrompt;
    /// "troubleshooting", "verification", "comparison", "freshness", "docs", "lookup" or "open_research".
    std::string primaryIntent;
    std::vector<PlannedQuery> queries;
    std::vector<std::string> mustIncludeTerms;
    std::vector<std::string> optionalTerms;
    bool freshnessRequired = false;
    bool citationRequired = false;
};

struct QueryPlanOptions {
    int currentYear = 0;
};

/// The plan for a prompt; never fails.
QueryPlan planQueries(std::string_view prompt, const QueryPlanOptions& options);

/// The first phrase class the prompt matches, else "open_research".
std::string classifyIntent(std::string_view prompt);

/// The prompt without polite lead-ins, white space collapsed, cut to 240 characters.
std::string cleanPrompt(std::string_view prompt);

/// Quoted passages, identifiers, addresses, versions, dotted names and capitalised phrases; at most 12.
std::vector<std::string> extractMustIncludeTerms(std::string_view prompt);

Json toJson(const QueryPlan& plan);

} // namespace zornes::planning
