/*
 * Plans searches for a prompt by phrase matching alone. A lower-cased, padded copy of the raw
 * prompt is tested against the phrase lists, which settles the intent and, separately, the
 * freshness, verification and docs triggers. The cleaned prompt, in its own case, is the stem of
 * the queries. The must-include terms feed the error query and screen the optional terms, so they
 * are extracted before either is built. Queries are added in order of priority, with the broadest
 * ones last.
 */
#include "core/planning/query_planner.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <utility>

namespace zornes::planning {

namespace {

using PhraseList = std::vector<std::string_view>;

// Matched inside the lower-cased prompt padded with one blank at each end, so
// entries with blanks at their edges act as word edges.
const PhraseList kFreshness = {
    "latest", "current", "currently", "new", "newest", "recent", "recently", "this year", "this month", "today",
    "now", "up to date", "up-to-date", "changelog", "release notes", "release", "version", "updated", "as of",
};
const PhraseList kVerification = {
    "verify", "verification", "confirm", "fact check", "fact-check", "is it true", "cite", "citation",
    "source", "sources", "evidence", "prove", "according to", "announcement", "announced", "official statement",
};
// "release notes" stands in the freshness list too, so "react release notes" gets both a docs and
// a freshness query, while its intent is "freshness" because that class is tried earlier.
const PhraseList kDocs = {
    "docs", "documentation", "api", "sdk", "reference", "install", "installation", "setup", "configure",
    "configuration", "getting started", "how to use", "usage", "cli", "endpoint", "parameters", "options",
    "release notes",
};
const PhraseList kComparison = {
    " vs ", " vs. ", "versus", "compare", "comparison", "difference between", "alternatives", "alternative to",
    "better than", "or ", "which is better", "pros and cons", "tradeoffs", "trade-offs",
};
const PhraseList kTroubleshooting = {
    "error", "fix", "failing", "fails", "broken", "not working", "doesn't work", "bug", "exception",
    "stack trace", "traceback", "crash", "cannot", "can't", "undefined", "null", "timeout", "permission denied",
    "why does", "why is",
};
const PhraseList kLookup = {
    "what is", "who is", "what are", "define", "definition", "meaning of", "explain", "overview of", "tell me about",
};

// The added blanks let a phrase with blank edges match at the ends of the prompt: "redis vs"
// becomes " redis vs ", which holds " vs ".
std::string padded(std::string_view prompt)
{
    return " " + lowerForMatching(prompt) + " ";
}

bool matchesAny(const std::string& paddedPrompt, const PhraseList& phrases)
{
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return paddedPrompt.find(phrase) != std::string::npos; });
}

std::string classifyPadded(const std::string& paddedPrompt)
{
    // The order ranks the classes: "fix the latest docs" holds phrases of three lists and comes
    // out as "troubleshooting". Moving a row changes the intent of such mixed prompts.
    const std::pair<const char*, const PhraseList*> classes[] = {
        {"troubleshooting", &kTroubleshooting}, {"verification", &kVerification}, {"comparison", &kComparison},
        {"freshness", &kFreshness},             {"docs", &kDocs},                 {"lookup", &kLookup},
    };
    for (const auto& [name, phrases] : classes) {
        if (matchesAny(paddedPrompt, *phrases)) {
            return name;
        }
    }
    return "open_research";
}

// Puts the first must-include term ahead of the cleaned prompt. A term with white space is put in
// quotes, since extraction strips the quotes of a quoted passage; a single word such as ENOENT
// stays bare.
std::string errorQuery(const std::string& cleaned, const std::vector<std::string>& terms)
{
    static const js::JsRegex whiteSpace = js::JsRegex::compile("\\s").value();
    if (terms.empty()) {
        return jsTrim(cleaned + " error fix");
    }
    const std::string& first = terms.front();
    std::string term = whiteSpace.test(first) ? "\"" + first + "\"" : first;
    return jsTrim(term + " " + cleaned + " error");
}

// Collects the longer words that no must-include term already holds. That check ignores case, but
// repeats among the words are compared as written, so "Cache" and "cache" can both stay.
std::vector<std::string> optionalTerms(const std::string& cleaned, const std::vector<std::string>& mustInclude)
{
    static const js::JsRegex words = js::JsRegex::compile("\\S+", "g").value();
    static const js::JsRegex stray = js::JsRegex::compile("[^\\p{L}\\p{N}_.\\-]", "gu").value();
    std::vector<std::string> mustLower;
    for (const std::string& term : mustInclude) {
        mustLower.push_back(lowerForMatching(term));
    }
    std::vector<std::string> terms;
    for (const js::JsMatch& match : words.matchAll(cleaned)) {
        // Stripping comes before the length test, so "(api)" counts as three characters and is
        // dropped, while "usage?" is kept as "usage".
        std::string word = stray.replace(match.text, "");
        if (js::jsLength(word) < 4 || std::find(terms.begin(), terms.end(), word) != terms.end()) {
            continue;
        }
        std::string lower = lowerForMatching(word);
        // Being part of a term is enough: "studio" is dropped when "Visual Studio" is a
        // must-include term.
        bool covered = std::any_of(mustLower.begin(), mustLower.end(),
                                   [&](const std::string& term) { return term.find(lower) != std::string::npos; });
        if (!covered) {
            terms.push_back(std::move(word));
        }
        // A pass adds at most one word, so the size cannot step over the limit and an equality
        // test is enough.
        if (terms.size() == kMaxQueryTerms) {
            break;
        }
    }
    return terms;
}

} // namespace

// Takes the same steps as planQueries, so both give the same intent for the same prompt.
std::string classifyIntent(std::string_view prompt)
{
    return classifyPadded(padded(prompt));
}

// Triggers and terms are read from the raw prompt, so a phrase beyond the length cut of the
// cleaned text still counts. The triggers do not depend on the intent: a troubleshooting prompt
// that mentions "latest" gets an error query and a freshness query.
QueryPlan planQueries(std::string_view prompt, const QueryPlanOptions& options)
{
    QueryPlan plan;
    plan.originalPrompt = std::string(prompt);
    std::string paddedPrompt = padded(prompt);
    plan.primaryIntent = classifyPadded(paddedPrompt);
    plan.mustIncludeTerms = extractMustIncludeTerms(prompt);
    std::string cleaned = cleanPrompt(prompt);
    bool freshness = matchesAny(paddedPrompt, kFreshness);
    bool verification = matchesAny(paddedPrompt, kVerification);
    bool docs = matchesAny(paddedPrompt, kDocs);

    std::vector<std::string> normalised;
    // Refuses a blank query and one that differs from an earlier query only in case or white-space
    // runs; the earlier one keeps its angle and priority. The key is made before the query is
    // moved into the plan.
    auto add = [&](std::string query, const char* angle, int priority, const char* rationale) {
        std::string key = lowerForMatching(collapseWhitespace(query));
        if (jsTrim(query).empty() || std::find(normalised.begin(), normalised.end(), key) != normalised.end()) {
            return;
        }
        normalised.push_back(std::move(key));
        plan.queries.push_back({std::move(query), angle, priority, rationale});
    };
    add(cleaned, "primary", 1, "Cleaned prompt as the baseline query.");
    if (plan.primaryIntent == "troubleshooting") {
        add(errorQuery(cleaned, plan.mustIncludeTerms), "error", 1,
            "Preserve quoted error text / identifiers verbatim.");
    }
    if (docs) {
        add(cleaned + " official documentation", "official-source", 2,
            "Bias toward first-party docs / API reference / release notes.");
    }
    if (freshness) {
        add(cleaned + " latest " + std::to_string(options.currentYear), "freshness", 2,
            "Freshness trigger present; bias toward recent material.");
    }
    if (verification) {
        add(cleaned + " official announcement source", "verification", 2,
            "Verification trigger present; bias toward primary sources.");
    }
    // The intent has a single value, so this query and the error query exclude each other; with
    // the baseline, docs, freshness and verification queries the total is at most five.
    if (plan.primaryIntent == "comparison") {
        add(cleaned + " alternatives comparison", "comparison", 3,
            "Comparison intent; surface alternatives and head-to-head material.");
    }
    // Has to follow the conditional queries, because it tests how many of them were added.
    if (plan.queries.size() < 3) {
        add(cleaned + " explained", "open_research", 3, "Backfill to reach the 3-query floor.");
    }
    if (plan.queries.size() > kMaxPlannedQueries) {
        plan.queries.resize(kMaxPlannedQueries);
    }
    plan.optionalTerms = optionalTerms(cleaned, plan.mustIncludeTerms);
    plan.freshnessRequired = freshness;
    plan.citationRequired = verification;
    return plan;
}

Json toJson(const QueryPlan& plan)
{
    Json queries = Json::array();
    for (const PlannedQuery& query : plan.queries) {
        queries.push_back(Json{{"query", query.query},
                               {"angle", query.angle},
                               {"priority", query.priority},
                               {"rationale", query.rationale}});
    }
    return Json{{"originalPrompt", plan.originalPrompt},   {"primaryIntent", plan.primaryIntent},
                {"queries", std::move(queries)},           {"mustIncludeTerms", plan.mustIncludeTerms},
                {"optionalTerms", plan.optionalTerms},     {"freshnessRequired", plan.freshnessRequired},
                {"citationRequired", plan.citationRequired}};
}

} // namespace zornes::planning
