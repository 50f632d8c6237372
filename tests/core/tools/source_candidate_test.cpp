// Host rules matched by suffix and label tests give every link the scores the
// regular expressions they replaced gave it: the expressions are kept here as
// the reference, and a table of ordinary and tricky hosts runs through both.
#include "core/tools/research/source_candidate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

namespace zornes::tools::research {
namespace {

// One row of a reference table. In the authority table the value is the score itself and the label
// stays empty; in the penalty table the value is subtracted and the label names the reason.
struct ReferenceRule {
    std::regex pattern;
    double value;
    std::string label;
};

// The patterns are used with regex_search, so they match anywhere unless they anchor themselves.
// The opening (^|\.) accepts the start of the host or of a label: gist.github.com matches the
// github.com rule, notgithub.com does not.
std::regex hostPattern(const char* pattern)
{
    return std::regex(pattern, std::regex::icase | std::regex::ECMAScript);
}

// The order of rows is part of the result, because the first match wins. The host pkg.go.dev meets
// the general .dev row first and scores 0.80, not the 0.85 further down, and ncbi.nlm.nih.gov gets
// 0.92 from the nih.gov row before the .gov row could give 0.90. The table is static so that the
// expressions are compiled once.
const std::vector<ReferenceRule>& referenceAuthority()
{
    static const std::vector<ReferenceRule> table{
        {hostPattern(R"((^|\.)developer\.mozilla\.org$)"), 0.98, ""},
        {hostPattern(R"((^|\.)docs\.)"), 0.92, ""},
        {hostPattern(R"(\.dev$)"), 0.80, ""},
        {hostPattern(R"((^|\.)github\.com$)"), 0.85, ""},
        {hostPattern(R"((^|\.)gitlab\.com$)"), 0.80, ""},
        {hostPattern(R"((^|\.)npmjs\.com$)"), 0.85, ""},
        {hostPattern(R"((^|\.)pypi\.org$)"), 0.85, ""},
        {hostPattern(R"((^|\.)crates\.io$)"), 0.85, ""},
        {hostPattern(R"((^|\.)pkg\.go\.dev$)"), 0.85, ""},
        {hostPattern(R"((^|\.)w3\.org$)"), 0.95, ""},
        {hostPattern(R"((^|\.)whatwg\.org$)"), 0.95, ""},
        {hostPattern(R"((^|\.)ietf\.org$)"), 0.95, ""},
        {hostPattern(R"((^|\.)rfc-editor\.org$)"), 0.95, ""},
        {hostPattern(R"((^|\.)iso\.org$)"), 0.92, ""},
        {hostPattern(R"((^|\.)arxiv\.org$)"), 0.88, ""},
        {hostPattern(R"((^|\.)nih\.gov$)"), 0.92, ""},
        {hostPattern(R"(\.gov$)"), 0.90, ""},
        {hostPattern(R"(\.edu$)"), 0.82, ""},
        {hostPattern(R"((^|\.)wikipedia\.org$)"), 0.72, ""},
        {hostPattern(R"((^|\.)stackoverflow\.com$)"), 0.70, ""},
        {hostPattern(R"((^|\.)engineering\.)"), 0.74, ""},
        {hostPattern(R"((^|\.)(medium\.com|dev\.to|hashnode\.dev)$)"), 0.45, ""},
        {hostPattern(R"((^|\.)(w3schools\.com|geeksforgeeks\.org|tutorialspoint\.com|javatpoint\.com)$)"), 0.40, ""},
        {hostPattern(R"((^|\.)(reddit\.com|quora\.com)$)"), 0.42, ""},
    };
    return table;
}

/// Capture-risk rules first, then the content rules, as labels are given.
const std::vector<ReferenceRule>& referencePenalties()
{
    // Positions count: the scoring test takes the first two rows as capture risks, so a row added
    // or moved there needs that test changed too. The \b ends a name at a non-word character, so
    // top10-best.example.com matches while top10best.com and top10_x.com do not, since letters and
    // the underscore are word characters. The last rule has no anchor and finds its word inside
    // mylisticles.com.
    static const std::vector<ReferenceRule> rules{
        {hostPattern(R"((^|\.)(facebook\.com|instagram\.com|linkedin\.com|x\.com|twitter\.com|tiktok\.com)$)"), 0.15,
         "login-wall"},
        {hostPattern(R"((^|\.)(figma\.com|notion\.so|airtable\.com)$)"), 0.10, "js-app-shell"},
        {hostPattern(R"((^|\.)(top10|bestreviews|listverse|alternativeto|rankings?)\b)"), 0.20, "seo-listicle"},
        {hostPattern(R"((^|\.)(ezinearticles|articlebase|hubpages|articlesfactory)\.)"), 0.35, "link-farm"},
        {hostPattern(R"(listicle)"), 0.20, "seo-listicle"},
    };
    return rules;
}

// Being citable is a separate list from authority and has no order: one match is enough. A host
// can score well there and still not be citable here, as gitlab.com does.
bool referenceCitable(const std::string& host)
{
    static const std::vector<std::regex> hosts{
        hostPattern(R"((^|\.)github\.com$)"), hostPattern(R"((^|\.)docs\.)"),   hostPattern(R"(\.gov$)"),
        hostPattern(R"((^|\.)w3\.org$)"),     hostPattern(R"((^|\.)ietf\.org$)"), hostPattern(R"((^|\.)arxiv\.org$)"),
        hostPattern(R"((^|\.)npmjs\.com$)"),  hostPattern(R"((^|\.)pypi\.org$)"),
    };
    return std::any_of(hosts.begin(), hosts.end(), [&](const std::regex& p) { return std::regex_search(host, p); });
}

// Gives the value of the first matching row, or the neutral 0.5 when none matches. A bare "docs"
// or "gov" gets 0.5 too, because those rules need a dot beside the word.
double referenceAuthorityFor(const std::string& host)
{
    for (const auto& row : referenceAuthority())
        if (std::regex_search(host, row.pattern))
            return row.value;
    return 0.5;
}

// The best year in the text decides, losing a fifth for each year of age. With 2026 as the
// reference, "2019 and 2024" gives 0.6: 2019 lies outside the window and 2024 yields 1 - 2/5. A
// text without a usable year gives 0.
double referenceFreshness(const std::string& text, int referenceYear)
{
    static const std::regex year(R"(\b(20\d\d)\b)");
    double best = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), year); it != std::sregex_iterator(); ++it) {
        const int value = std::stoi((*it)[1].str());
        // Years after the reference are skipped, not treated as fresh, so 2099 adds nothing. A
        // year six back passes this test but is raised from -0.2 to 0 below.
        if (value < referenceYear - 6 || value > referenceYear)
            continue;
        best = std::max(best, std::max(0.0, 1.0 - (referenceYear - value) / 5.0));
    }
    return best;
}

// The title used in the host test holds every word of this query and the required term, so those
// parts of the score stay the same for every host and only the host rules move the result.
planning::QueryPlan citingPlan()
{
    planning::QueryPlan plan;
    plan.queries = {{"rust async runtime guide", "primary", 1, ""}};
    plan.mustIncludeTerms = {"runtime"};
    plan.freshnessRequired = true;
    plan.citationRequired = true;
    return plan;
}

TEST(SourceCandidate, HostRulesScoreEveryHostAsTheRegularExpressionsDid)
{
    const std::vector<std::string> hosts = {
        "developer.mozilla.org", "mozilla.org", "xdeveloper.mozilla.org", "docs.rs", "docs.python.org",
        "api.docs.example.com", "mydocs.example.com", "docs", "example.dev", "pkg.go.dev", "hashnode.dev", "web.dev",
        "github.com", "gist.github.com", "notgithub.com", "github.com.evil.example", "gitlab.com", "npmjs.com",
        "www.npmjs.com", "pypi.org", "crates.io", "w3.org", "www.w3.org", "whatwg.org", "ietf.org",
        "datatracker.ietf.org", "rfc-editor.org", "iso.org", "arxiv.org", "nih.gov", "ncbi.nlm.nih.gov", "usa.gov",
        "gov", "example.edu", "en.wikipedia.org", "stackoverflow.com", "engineering.fb.com",
        "myengineering.example.com", "medium.com", "blog.medium.com", "dev.to", "w3schools.com", "geeksforgeeks.org",
        "tutorialspoint.com", "javatpoint.com", "reddit.com", "old.reddit.com", "quora.com", "top10.com",
        "top10-best.example.com", "top10best.com", "top10_x.com", "rankings.org", "ranking.org", "rankingsx.com",
        "ranking-x.com", "best.rankings-y.com", "bestreviews.guide", "listverse.com", "alternativeto.net",
        "ezinearticles.com", "sub.hubpages.com", "hubpages", "articlebasex.com", "listicle.example",
        "mylisticles.com", "top10-listicle.com", "facebook.com", "m.facebook.com", "x.com", "box.com",
        "twitter.com", "tiktok.com", "linkedin.com", "instagram.com", "figma.com", "notion.so", "airtable.com",
        "ezinearticles.docs.gov", "facebook.com.listicle.dev", "example.com", "localhost", "127.0.0.1",
    };
    const planning::QueryPlan plan = citingPlan();
    for (const auto& host : hosts) {
        SCOPED_TRACE(host);
        // The host is compared as written here, before scoring normalises it; the checks below use
        // the normalised domain.
        EXPECT_EQ(authorityFor(host), referenceAuthorityFor(host));
        // The path carries the reference year itself, which gives full freshness.
        SourceCandidate scored = scoreCandidate(
            {{"https://" + host + "/2026/page", "Rust async runtime guide", ""}, "primary", &plan, {}, nullptr, 2026});
        // The normalised host ("www." and "m." dropped) is what is scored.
        const std::string& domain = scored.domain;
        ASSERT_FALSE(domain.empty());
        double penalty = 0;
        int risks = 0;
        std::vector<std::string> labels;
        for (size_t i = 0; i < referencePenalties().size(); ++i) {
            const auto& rule = referencePenalties()[i];
            if (!std::regex_search(domain, rule.pattern))
                continue;
            // Every matching rule takes its share, but a label is listed once: top10-listicle.com
            // loses 0.20 twice and still has a single seo-listicle label.
            penalty += rule.value;
            risks += i < 2 ? 1 : 0;
            if (std::find(labels.begin(), labels.end(), rule.label) == labels.end())
                labels.push_back(rule.label);
        }
        const double authority = referenceAuthorityFor(domain);
        EXPECT_EQ(scored.scores.authority, authority);
        EXPECT_EQ(scored.penalties, labels);
        EXPECT_EQ(scored.scores.captureLikelihood, risks == 0 ? 1.0 : std::max(0.0, 1.0 - 0.5 * risks));
        EXPECT_EQ(scored.scores.citationUsefulness, referenceCitable(domain) ? 1.0 : 0.4);
        // The weights of the parts, with the query, term and freshness parts at their full value.
        // For github.com this is 0.30 + 0.20 + 0.1275 + 0.15 + 0.05 + 0.05 = 0.8775. For x.com it
        // is 0.30 + 0.20 + 0.075 + 0.15 + 0.025 + 0.02 - 0.15 = 0.62.
        const double expected = 0.30 + 0.20 + 0.15 * authority + 0.15 + 0.05 * scored.scores.captureLikelihood +
                                0.05 * scored.scores.citationUsefulness - penalty;
        // The sum may be added up in another order than here, so a rounding difference is allowed;
        // the single parts above are compared exactly.
        EXPECT_NEAR(scored.finalScore, std::clamp(expected, 0.0, 1.0), 1e-12);
    }
    // The table reads hosts in any case, as the expressions did.
    EXPECT_EQ(authorityFor("GitHub.COM"), 0.85);
    EXPECT_EQ(authorityFor("Docs.Example.ORG"), 0.92);
}

TEST(SourceCandidate, YearsCountOnlyAsSeparateNumbersAsTheRegularExpressionCountedThem)
{
    planning::QueryPlan plan = citingPlan();
    // The titles put letters, digits, underscores and punctuation next to a year, as only a lone
    // four-digit number counts. The accented letter is a separate literal because a hex escape
    // would otherwise take the digits after it as its own.
    const std::vector<std::string> titles = {
        "released 2026", "a2026 build", "2026a", "_2026", "-2025-", "20261", "12026", "2019 and 2024", "\xC3\xA9" "2025",
        "2099", "1999", "2020/2021", "v2023.1", "", "2026_", "2O26",
    };
    for (const auto& title : titles) {
        SCOPED_TRACE(title);
        const std::string url = "https://example.com/post";
        SourceCandidate scored = scoreCandidate({{url, title, "news"}, "primary", &plan, {}, nullptr, 2026});
        // Rebuilds the text that is searched for years: title, snippet and address, with no
        // leading space when the title is empty. The address holds no year, so the title alone
        // decides.
        const std::string text = (title.empty() ? std::string("news") : title + " news") + " " + url;
        EXPECT_EQ(scored.scores.freshness, referenceFreshness(text, 2026));
    }
}

} // namespace
} // namespace zornes::tools::research
