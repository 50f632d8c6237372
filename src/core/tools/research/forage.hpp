#pragma once
// The research forage: before the variants of a research run write, search
// the web for the plan's first queries, keep the hygienic results, score
// them, choose a capture pool with angle and domain coverage, capture pages
// politely with a few workers (robots honoured, a failed host penalised and
// replaced from the reserve), optionally follow the best outbound links one
// hop, and allocate the captured sources to the variants. A web failure
// never throws: it becomes a note, an outcome or a penalty. Core thread only;
// links are scored on the service's scoring thread.

#include "core/foundation/cancel_source.hpp"
#include "core/tools/research/forage_trace.hpp"
#include "core/tools/research/source_allocation.hpp"
#include "core/tools/web/fetched_page.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zornes::tools::web {
class WebRetrievalService;
}

namespace zornes::tools::research {

struct ForageConfig {
    int maxPages = 18;
    int variantSourceBudget = 3;
    int fetchConcurrency = 4;
    std::chrono::milliseconds timeout{15'000};
};

/// The config from a plan's forage `config` ({maxPages, variantSourceBudget, fetchConcurrency, timeoutMs}).
ForageConfig forageConfigFromJson(const Json& config);
/// The query plan written in a plan's forage metadata.
planning::QueryPlan queryPlanFromJson(const Json& plan);

/// Queries of the plan that are searched.
inline constexpr size_t FORAGE_QUERY_LIMIT = 3;
/// Follow-up links kept per domain.
inline constexpr int FOLLOW_UP_PER_DOMAIN = 2;

struct ForageRequest {
    planning::QueryPlan plan;
    std::vector<std::string> variantTaskIds;
    ForageConfig config;
    SimilarityFn similarityFn;
    int referenceYear = 0;
    CancelSignal signal;
    /// Second-hop pages; 0 for none.
    int followUpMaxPages = 0;
};

struct ForageResult {
    AllocationResult allocation;
    /// Canonical URL → the captured page.
    std::map<std::string, web::FetchedPage> pages;
    /// The candidate of each captured page, by canonical URL.
    std::map<std::string, SourceCandidate> capturedCandidates;
    ForageTrace trace;
};

boost::asio::awaitable<ForageResult> forage(web::WebRetrievalService& service, ForageRequest request);

struct FollowUpRequest {
    const std::map<std::string, web::FetchedPage>* pages = nullptr;
    const planning::QueryPlan* plan = nullptr;
    SimilarityFn similarityFn;
    const DomainPenalties* domainPenalties = nullptr;
    int referenceYear = 0;
    const std::set<std::string>* alreadyFetched = nullptr;
    int maxPages = 0;
};

/// Second-hop candidates harvested from the captured pages' links. Pure; any thread.
std::vector<SourceCandidate> selectFollowUpCandidates(const web::WebRetrievalService& service, const FollowUpRequest& request);

} // namespace zornes::tools::research
