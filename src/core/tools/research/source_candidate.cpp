/*
 * Turns a web link into a scored SourceCandidate. scoreCandidate compares the link's text with the
 * query plan, looks its host up in fixed rule tables for authority, capture risk, content
 * penalties and citation value, and blends the parts into one final score from 0 to 1.
 * rankedBefore then gives candidates a repeatable order. The rule tables share one matcher, which
 * expects a lower-cased host, so callers lower the host before using it.
 */
#include "core/tools/research/source_candidate.hpp"

#include "core/engine/token_jaccard.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/tools/web/url_hygiene.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zornes::tools::research {

namespace {

/// How a rule tests a lower-cased host against each of its texts.
enum class HostTest {
    /// The host is the site or one of its subdomains ("github.com", "api.github.com").
    Site,
    /// A label of the host is the text, with more labels after it ("docs" in "docs.rs", "a.docs.b.org").
    Label,
    /// A label begins with the text, followed by its end or a character other than a letter, digit or "_".
    LabelWord,
    /// The host ends with the text (".gov").
    Ending,
    /// The text occurs anywhere in the host.
    Within,
};

/// A host rule: the host passes when any of its texts passes its test.
struct HostRule {
    // How each of the texts is compared with the host.
    HostTest test;
    // Views of string literals, which outlive the static tables. They must be lower case, because
    // the host is lowered and the comparison is exact.
    std::vector<std::string_view> texts;
    // The authority score; the other tables set it to 0 and their users do not read it.
    double value;
    // In the risk and content tables this is the penalty name, and it must be one that
    // penaltyWeight knows to cost anything.
    std::string_view label;
};

/// A letter, digit or "_" of ASCII: what a regular expression's word boundary takes for a word.
bool isWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Where each label of the host begins.
std::vector<size_t> labelStarts(std::string_view host)
{
    // The first label starts at 0 even in an empty host. A trailing dot adds a start equal to the
    // host's length, which substr still accepts.
    std::vector<size_t> starts{0};
    for (size_t at = host.find('.'); at != std::string_view::npos; at = host.find('.', at + 1))
        starts.push_back(at + 1);
    return starts;
}

bool passes(HostTest test, std::string_view host, std::string_view text)
{
    switch (test) {
    case HostTest::Site:
        // The dot before the suffix is required, so "notgithub.com" does not pass for
        // "github.com". The size check keeps the index from wrapping below zero.
        return host == text || (host.size() > text.size() && host.ends_with(text) && host[host.size() - text.size() - 1] == '.');
    case HostTest::Label:
        // The text must be a whole label that is not the last: "docs.rs" passes for "docs", but
        // "mydocs.rs" and a bare "docs" do not.
        for (size_t start : labelStarts(host))
            if (host.substr(start).starts_with(text) && start + text.size() < host.size() &&
                host[start + text.size()] == '.')
                return true;
        return false;
    case HostTest::LabelWord:
        for (size_t start : labelStarts(host)) {
            // Unlike Label, the text may end the host or be followed by a hyphen:
            // "top10-phones.com" passes for "top10", "top10s.com" does not.
            const size_t end = start + text.size();
            if (host.substr(start).starts_with(text) && (end == host.size() || !isWordByte(host[end])))
                return true;
        }
        return false;
    case HostTest::Ending:
        return host.ends_with(text);
    case HostTest::Within:
        return host.find(text) != std::string_view::npos;
    }
    return false;
}

bool matches(const HostRule& rule, std::string_view host)
{
    return std::any_of(rule.texts.begin(), rule.texts.end(),
                       [&](std::string_view text) { return passes(rule.test, host, text); });
}

/// Tried in order; the first match gives the score.
const std::vector<HostRule>& authorityTable()
{
    using enum HostTest;
    // Row order decides between overlapping rules: "docs.github.com" meets the documentation row
    // first and gets 0.92 rather than the code host's 0.85, and "nih.gov" gets 0.92 because its
    // row stands before ".gov".
    static const std::vector<HostRule> table{
        {Site, {"developer.mozilla.org"}, 0.98, "web platform reference"},
        {Label, {"docs"}, 0.92, "documentation subdomain"},
        {Ending, {".dev"}, 0.80, "vendor site"},
        {Site, {"github.com"}, 0.85, "code host"},
        {Site, {"gitlab.com"}, 0.80, "code host"},
        {Site, {"npmjs.com"}, 0.85, "package registry"},
        {Site, {"pypi.org"}, 0.85, "package registry"},
        {Site, {"crates.io"}, 0.85, "package registry"},
        {Site, {"pkg.go.dev"}, 0.85, "package registry"},
        {Site, {"w3.org"}, 0.95, "web standards"},
        {Site, {"whatwg.org"}, 0.95, "living standards"},
        {Site, {"ietf.org"}, 0.95, "internet standards"},
        {Site, {"rfc-editor.org"}, 0.95, "RFC series"},
        {Site, {"iso.org"}, 0.92, "standards body"},
        {Site, {"arxiv.org"}, 0.88, "preprints"},
        {Site, {"nih.gov"}, 0.92, "health research agency"},
        {Ending, {".gov"}, 0.90, "government"},
        {Ending, {".edu"}, 0.82, "education"},
        {Site, {"wikipedia.org"}, 0.72, "encyclopedia (secondary)"},
        {Site, {"stackoverflow.com"}, 0.70, "programming Q&A"},
        {Label, {"engineering"}, 0.74, "engineering blog"},
        {Site, {"medium.com", "dev.to", "hashnode.dev"}, 0.45, "open blogging"},
        {Site, {"w3schools.com", "geeksforgeeks.org", "tutorialspoint.com", "javatpoint.com"}, 0.40,
         "tutorial aggregator"},
        {Site, {"reddit.com", "quora.com"}, 0.42, "discussion forum"},
    };
    return table;
}

const std::vector<HostRule>& contentPenaltyRules()
{
    using enum HostTest;
    static const std::vector<HostRule> rules{
        // "rankings" before "ranking", so "rankings-x" is a whole word either way.
        {LabelWord, {"top10", "bestreviews", "listverse", "alternativeto", "rankings", "ranking"}, 0, "seo-listicle"},
        {Label, {"ezinearticles", "articlebase", "hubpages", "articlesfactory"}, 0, "link-farm"},
        {Within, {"listicle"}, 0, "seo-listicle"},
    };
    return rules;
}

const std::vector<HostRule>& captureRiskRules()
{
    using enum HostTest;
    // A match here both subtracts a penalty and lowers captureLikelihood, whereas a content rule
    // only subtracts.
    static const std::vector<HostRule> rules{
        {Site, {"facebook.com", "instagram.com", "linkedin.com", "x.com", "twitter.com", "tiktok.com"}, 0, "login-wall"},
        {Site, {"figma.com", "notion.so", "airtable.com"}, 0, "js-app-shell"},
    };
    return rules;
}

const std::vector<HostRule>& citationHosts()
{
    using enum HostTest;
    // Only whether a rule matches matters here, so values and labels are left blank.
    static const std::vector<HostRule> hosts{
        {Site, {"github.com", "w3.org", "ietf.org", "arxiv.org", "npmjs.com", "pypi.org"}, 0, ""},
        {Label, {"docs"}, 0, ""},
        {Ending, {".gov"}, 0, ""},
    };
    return hosts;
}

std::string lowerAscii(std::string_view text)
{
    // Changes A to Z only and leaves other bytes alone, so the result does not depend on the
    // locale.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What a label subtracts from the final score. An unknown label costs 0: it would be listed among
// the penalties without lowering the score, so a new label needs a line here.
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
    // The finite check comes first because std::clamp would let a NaN through, and a NaN score
    // would break the ordering in rankedBefore. Infinities become 0 as well.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

/// The best freshness of the years 2000 to 2099 written as separate numbers in `text`.
double freshnessOf(std::string_view text, int referenceYear)
{
    // Stays 0 when no year qualifies, so undated text and text with only old dates score alike.
    double best = 0;
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if (text[i] != '2' || text[i + 1] != '0' || !std::isdigit(static_cast<unsigned char>(text[i + 2])) ||
            !std::isdigit(static_cast<unsigned char>(text[i + 3])))
            continue;
        // Rejects digits inside a longer word or number: "/2024/" and "2024-05" count, "v2024" and
        // "20245" do not.
        if ((i > 0 && isWordByte(text[i - 1])) || (i + 4 < text.size() && isWordByte(text[i + 4])))
            continue;
        const int value = 2000 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        // Future years are ignored rather than treated as fresh. A reference year of 0 therefore
        // rejects every year and gives 0.
        if (value < referenceYear - 6 || value > referenceYear)
            continue;
        // Loses 0.2 per year of age: with a reference year of 2025, 2025 gives 1.0, 2023 gives
        // 0.6, and 2020 or 2019 gives 0.
        best = std::max(best, std::max(0.0, 1.0 - (referenceYear - value) / 5.0));
    }
    return best;
}

} // namespace

// Lowers the host itself, so a caller may pass it in any case. A host that no row matches gets the
// neutral 0.5.
double authorityFor(std::string_view host)
{
    const std::string lower = lowerAscii(host);
    for (const auto& row : authorityTable())
        if (matches(row, lower))
            return row.value;
    return 0.5;
}

// The default measure, based on token overlap; scoreCandidate uses it when the request brings no
// similarity function.
SimilarityFn lexicalSimilarity()
{
    return [](std::string_view a, std::string_view b) { return engine::tokenJaccard(a, b); };
}

// Computes each part score, then the penalties, then the blend. A request without a plan is scored
// against an empty one, and the candidate keeps its part scores and penalty labels beside the
// total.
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

    // Trimming removes the joining space when the title or the snippet is empty.
    const std::string candidateText = js::jsTrim(request.link.title + " " + request.link.snippet);
    std::string queryText;
    for (const auto& query : plan.queries)
        queryText += (queryText.empty() ? "" : " ") + query.query;
    // The original prompt stands in only when the plan has no queries at all.
    if (plan.queries.empty())
        queryText = plan.originalPrompt;

    const SimilarityFn similarity = request.similarityFn ? request.similarityFn : lexicalSimilarity();
    // Clamped because a supplied similarity function may return values outside 0 to 1.
    out.scores.semantic = clamp01(similarity(queryText, candidateText));

    // Without required terms the score is a neutral 0.5, which also avoids dividing by zero.
    // Otherwise it is the share of terms found, so 2 of 4 gives 0.5. Terms match as substrings, so
    // "go" is found in "google".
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
    // The URL is searched too, since a date often stands only in its path. When the plan does not
    // ask for freshness, this part adds nothing for any candidate.
    out.scores.freshness =
        plan.freshnessRequired ? freshnessOf(candidateText + " " + request.link.url, request.referenceYear) : 0;

    double penalty = 0;
    int riskLabels = 0;
    auto addLabel = [&](std::string_view label) {
        penalty += penaltyWeight(label);
        if (std::find(out.penalties.begin(), out.penalties.end(), label) == out.penalties.end())
            out.penalties.emplace_back(label);
    };
    // The tables need the lowered host, while out.domain keeps the form hostOf returned, which is
    // also the key looked up in domainPenalties.
    const std::string host = lowerAscii(out.domain);
    for (const auto& rule : captureRiskRules())
        if (matches(rule, host)) {
            addLabel(rule.label);
            ++riskLabels;
        }
    for (const auto& rule : contentPenaltyRules())
        if (matches(rule, host))
            addLabel(rule.label);
    // Any failure count above zero costs the same 0.20; further failures do not add to it.
    if (request.domainPenalties)
        if (auto failed = request.domainPenalties->find(out.domain);
            failed != request.domainPenalties->end() && failed->second > 0)
            addLabel("domain-penalized");

    // One risk label halves this. With its weight of 0.05, a login-wall host loses 0.025 here
    // besides its 0.15 penalty, 0.175 in all.
    out.scores.captureLikelihood = riskLabels == 0 ? 1.0 : std::max(0.0, 1.0 - 0.5 * riskLabels);
    // Hosts differ on this part only when the plan requires citations; otherwise all get 0.5.
    if (!plan.citationRequired) {
        out.scores.citationUsefulness = 0.5;
    } else {
        const bool citable = std::any_of(citationHosts().begin(), citationHosts().end(),
                                         [&](const HostRule& rule) { return matches(rule, host); });
        out.scores.citationUsefulness = citable ? 1.0 : 0.4;
    }
    const auto& s = out.scores;
    // With semantic 0.5, exactness 0.5, authority 0.85, no freshness, capture 1.0 and citation
    // 0.5, the sum is 0.15 + 0.10 + 0.1275 + 0 + 0.05 + 0.025 = 0.4525. A link-farm label would
    // cut it to 0.1025; a sum below zero becomes 0.
    out.finalScore = clamp01(0.30 * s.semantic + 0.20 * s.exactness + 0.15 * s.authority + 0.15 * s.freshness +
                             0.05 * s.captureLikelihood + 0.05 * s.citationUsefulness - penalty);
    return out;
}

// Higher score first, then canonical URL in ascending order, so equal scores sort the same way
// whatever order the candidates came in.
bool rankedBefore(const SourceCandidate& a, const SourceCandidate& b)
{
    if (a.finalScore != b.finalScore)
        return a.finalScore > b.finalScore;
    return a.canonicalUrl < b.canonicalUrl;
}

// Writes the part scores and penalty labels along with the total, so a stored candidate shows how
// its score came about.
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
