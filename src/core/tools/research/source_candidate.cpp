#include "core/tools/research/source_candidate.hpp"

#include "core/engine/token_jaccard.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

namespace zornes::tools::research {

namespace {

/// A host rule: the normalised host matches the pattern.
struct HostRule {
    std::regex pattern;
    double value;
    std::string_view label;
};

std::regex hostPattern(const char* pattern)
{
    return std::regex(pattern, std::regex::icase | std::regex::ECMAScript);
}

/// Tried in order; the first match gives the score.
const std::vector<HostRule>& authorityTable()
{
    static const std::vector<HostRule> table{
        {hostPattern(R"((^|\.)developer\.mozilla\.org$)"), 0.98, "web platform reference"},
        {hostPattern(R"((^|\.)docs\.)"), 0.92, "documentation subdomain"},
        {hostPattern(R"(\.dev$)"), 0.80, "vendor site"},
        {hostPattern(R"((^|\.)github\.com$)"), 0.85, "code host"},
        {hostPattern(R"((^|\.)gitlab\.com$)"), 0.80, "code host"},
        {hostPattern(R"((^|\.)npmjs\.com$)"), 0.85, "package registry"},
        {hostPattern(R"((^|\.)pypi\.org$)"), 0.85, "package registry"},
        {hostPattern(R"((^|\.)crates\.io$)"), 0.85, "package registry"},
        {hostPattern(R"((^|\.)pkg\.go\.dev$)"), 0.85, "package registry"},
        {hostPattern(R"((^|\.)w3\.org$)"), 0.95, "web standards"},
        {hostPattern(R"((^|\.)whatwg\.org$)"), 0.95, "living standards"},
        {hostPattern(R"((^|\.)ietf\.org$)"), 0.95, "internet standards"},
        {hostPattern(R"((^|\.)rfc-editor\.org$)"), 0.95, "RFC series"},
        {hostPattern(R"((^|\.)iso\.org$)"), 0.92, "standards body"},
        {hostPattern(R"((^|\.)arxiv\.org$)"), 0.88, "preprints"},
        {hostPattern(R"((^|\.)nih\.gov$)"), 0.92, "health research agency"},
        {hostPattern(R"(\.gov$)"), 0.90, "government"},
        {hostPattern(R"(\.edu$)"), 0.82, "education"},
        {hostPattern(R"((^|\.)wikipedia\.org$)"), 0.72, "encyclopedia (secondary)"},
        {hostPattern(R"((^|\.)stackoverflow\.com$)"), 0.70, "programming Q&A"},
        {hostPattern(R"((^|\.)engineering\.)"), 0.74, "engineering blog"},
        {hostPattern(R"((^|\.)(medium\.com|dev\.to|hashnode\.dev)$)"), 0.45, "open blogging"},
        {hostPattern(R"((^|\.)(w3schools\.com|geeksforgeeks\.org|tutorialspoint\.com|javatpoint\.com)$)"), 0.40,
         "tutorial aggregator"},
        {hostPattern(R"((^|\.)(reddit\.com|quora\.com)$)"), 0.42, "discussion forum"},
    };
    return table;
}

const std::vector<HostRule>& contentPenaltyRules()
{
    static const std::vector<HostRule> rules{
        {hostPattern(R"((^|\.)(top10|bestreviews|listverse|alternativeto|rankings?)\b)"), 0, "seo-listicle"},
        {hostPattern(R"((^|\.)(ezinearticles|articlebase|hubpages|articlesfactory)\.)"), 0, "link-farm"},
        {hostPattern(R"(listicle)"), 0, "seo-listicle"},
    };
    return rules;
}

const std::vector<HostRule>& captureRiskRules()
{
    static const std::vector<HostRule> rules{
        {hostPattern(R"((^|\.)(facebook\.com|instagram\.com|linkedin\.com|x\.com|twitter\.com|tiktok\.com)$)"), 0,
         "login-wall"},
        {hostPattern(R"((^|\.)(figma\.com|notion\.so|airtable\.com)$)"), 0, "js-app-shell"},
    };
    return rules;
}

const std::vector<std::regex>& citationHosts()
{
    static const std::vector<std::regex> hosts{
        hostPattern(R"((^|\.)github\.com$)"), hostPattern(R"((^|\.)docs\.)"),   hostPattern(R"(\.gov$)"),
        hostPattern(R"((^|\.)w3\.org$)"),     hostPattern(R"((^|\.)ietf\.org$)"), hostPattern(R"((^|\.)arxiv\.org$)"),
        hostPattern(R"((^|\.)npmjs\.com$)"),  hostPattern(R"((^|\.)pypi\.org$)"),
    };
    return hosts;
}

double penaltyWeight(std::string_view label)
{
    if (label == "link-farm")
        return 0.35;
    if (label == "seo-listicle" || label == "domain-penalized")
        return 0.20;
    if (label == "login-wall")
        return 0.15;
    if (label == "js-app-shell")
        return 0.10;
    return 0;
}

double clamp01(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

double freshnessOf(const std::string& text, int referenceYear)
{
    static const std::regex year(R"(\b(20\d\d)\b)");
    double best = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), year); it != std::sregex_iterator(); ++it) {
        const int value = std::stoi((*it)[1].str());
        if (value < referenceYear - 6 || value > referenceYear)
            continue;
        best = std::max(best, std::max(0.0, 1.0 - (referenceYear - value) / 5.0));
    }
    return best;
}

} // namespace

double authorityFor(std::string_view host)
{
    const std::string text(host);
    for (const auto& row : authorityTable())
        if (std::regex_search(text, row.pattern))
            return row.value;
    return 0.5;
}

SimilarityFn lexicalSimilarity()
{
    return [](std::string_view a, std::string_view b) { return engine::tokenJaccard(a, b); };
}

SourceCandidate scoreCandidate(const ScoreRequest& request)
{
    static const planning::QueryPlan emptyPlan;
    const planning::QueryPlan& plan = request.plan ? *request.plan : emptyPlan;
    SourceCandidate out;
    out.url = request.link.url;
    out.canonicalUrl = web::canonicalizeUrl(request.link.url);
    out.title = request.link.title;
    out.snippet = request.link.snippet;
    out.domain = web::hostOf(request.link.url);
    out.angle = request.angle.empty() ? "primary" : request.angle;

    const std::string candidateText = js::jsTrim(request.link.title + " " + request.link.snippet);
    std::string queryText;
    for (const auto& query : plan.queries)
        queryText += (queryText.empty() ? "" : " ") + query.query;
    if (plan.queries.empty())
        queryText = plan.originalPrompt;

    const SimilarityFn similarity = request.similarityFn ? request.similarityFn : lexicalSimilarity();
    out.scores.semantic = clamp01(similarity(queryText, candidateText));

    if (plan.mustIncludeTerms.empty()) {
        out.scores.exactness = 0.5;
    } else {
        const std::string haystack = js::lowerForMatching(candidateText);
        double found = 0;
        for (const auto& term : plan.mustIncludeTerms)
            found += haystack.find(js::lowerForMatching(term)) != std::string::npos ? 1 : 0;
        out.scores.exactness = found / static_cast<double>(plan.mustIncludeTerms.size());
    }
    out.scores.authority = authorityFor(out.domain);
    out.scores.freshness =
        plan.freshnessRequired ? freshnessOf(candidateText + " " + request.link.url, request.referenceYear) : 0;

    double penalty = 0;
    int riskLabels = 0;
    auto addLabel = [&](std::string_view label) {
        penalty += penaltyWeight(label);
        if (std::find(out.penalties.begin(), out.penalties.end(), label) == out.penalties.end())
            out.penalties.emplace_back(label);
    };
    for (const auto& rule : captureRiskRules())
        if (std::regex_search(out.domain, rule.pattern)) {
            addLabel(rule.label);
            ++riskLabels;
        }
    for (const auto& rule : contentPenaltyRules())
        if (std::regex_search(out.domain, rule.pattern))
            addLabel(rule.label);
    if (request.domainPenalties)
        if (auto failed = request.domainPenalties->find(out.domain);
            failed != request.domainPenalties->end() && failed->second > 0)
            addLabel("domain-penalized");

    out.scores.captureLikelihood = riskLabels == 0 ? 1.0 : std::max(0.0, 1.0 - 0.5 * riskLabels);
    if (!plan.citationRequired) {
        out.scores.citationUsefulness = 0.5;
    } else {
        const bool citable = std::any_of(citationHosts().begin(), citationHosts().end(),
                                         [&](const std::regex& host) { return std::regex_search(out.domain, host); });
        out.scores.citationUsefulness = citable ? 1.0 : 0.4;
    }
    const auto& s = out.scores;
    out.finalScore = clamp01(0.30 * s.semantic + 0.20 * s.exactness + 0.15 * s.authority + 0.15 * s.freshness +
                             0.05 * s.captureLikelihood + 0.05 * s.citationUsefulness - penalty);
    return out;
}

bool rankedBefore(const SourceCandidate& a, const SourceCandidate& b)
{
    if (a.finalScore != b.finalScore)
        return a.finalScore > b.finalScore;
    return a.canonicalUrl < b.canonicalUrl;
}

Json toJson(const SourceCandidate& c)
{
    return Json{{"url", c.url},
                {"canonicalUrl", c.canonicalUrl},
                {"title", c.title},
                {"snippet", c.snippet},
                {"domain", c.domain},
                {"angle", c.angle},
                {"scores",
                 {{"semantic", c.scores.semantic},
                  {"exactness", c.scores.exactness},
                  {"authority", c.scores.authority},
                  {"freshness", c.scores.freshness},
                  {"captureLikelihood", c.scores.captureLikelihood},
                  {"citationUsefulness", c.scores.citationUsefulness}}},
                {"penalties", c.penalties},
                {"finalScore", c.finalScore}};
}

} // namespace zornes::tools::research
