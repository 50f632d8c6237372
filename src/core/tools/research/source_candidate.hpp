#pragma once
// A search result considered as a research source, with its scores, and the
// scoring of one link against a query plan: semantic match, must-include
// terms, the host's authority, freshness, how likely the page can be read and
// how citable its host is, less the penalties of link farms, listicles,
// login walls and script shells. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/planning/query_planner.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::research {

/// Two texts → 0..1.
using SimilarityFn = std::function<double(std::string_view, std::string_view)>;
/// Host → failed captures of it in this forage.
using DomainPenalties = std::map<std::string, int>;

struct SerpLink {
    std::string url;
    std::string title;
    std::string snippet;
};

struct CandidateScores {
    double semantic = 0;
    double exactness = 0;
    double authority = 0;
    double freshness = 0;
    double captureLikelihood = 0;
    double citationUsefulness = 0;
};

struct SourceCandidate {
    std::string url;
    std::string canonicalUrl;
    std::string title;
    std::string snippet;
    /// The normalised host.
    std::string domain;
    /// The query's angle; "primary" for a plain search, "follow-up" for the second hop.
    std::string angle;
    CandidateScores scores;
    /// Distinct penalty labels.
    std::vector<std::string> penalties;
    double finalScore = 0;
};

struct ScoreRequest {
    SerpLink link;
    std::string angle = "primary";
    const planning::QueryPlan* plan = nullptr;
    SimilarityFn similarityFn;
    const DomainPenalties* domainPenalties = nullptr;
    int referenceYear = 0;
};

SourceCandidate scoreCandidate(const ScoreRequest& request);
/// The authority of a normalised host (0.5 for hosts the table does not know).
double authorityFor(std::string_view host);
/// The lexical similarity (tokenJaccard).
SimilarityFn lexicalSimilarity();

Json toJson(const SourceCandidate& candidate);

/// Highest final score first; ties by canonical URL in byte order.
bool rankedBefore(const SourceCandidate& a, const SourceCandidate& b);

} // namespace zornes::tools::research
