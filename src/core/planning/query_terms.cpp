// cleanPrompt and extractMustIncludeTerms of the research query planner.
#include "core/planning/query_planner.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/planning/text_rules.hpp"

#include <array>

namespace zornes::planning {

namespace {

js::JsRegex compile(std::string_view pattern, std::string_view flags)
{
    return js::JsRegex::compile(pattern, flags).value();
}

// The patterns are anchored at the start, and each meets the text left by those before it: "Can
// you please research: raft" loses "Can you please " to the first and "research: " to the fourth
// within one round.
const std::array<js::JsRegex, 5>& leadIns()
{
    static const std::array<js::JsRegex, 5> patterns = {
        compile("^can you\\s(?:please\\s)?", "i"),
        compile("^could you\\s(?:please\\s)?", "i"),
        compile("^please\\s(?:research|find|look up|tell me|help me|check)(?:\\sout)?", "i"),
        compile("^(?:research|find out|look up|tell me about|help me|i want to know|i need to know|find me)\\b[:\\s]*",
                "i"),
        compile("^(?:go ahead and|i'?d like you to|would you)\\b[:\\s]*", "i"),
    };
    return patterns;
}

// Further rounds serve lead-ins that a later pattern uncovers for an earlier one: "would you tell
// me about raft" loses "would you" in the first round and "tell me about" in the second.
constexpr int kLeadInRounds = 4;

/// The term sources in the order they are read; the first group of a pattern, when it has one, is the term.
const std::array<js::JsRegex, 6>& termSources()
{
    // The order decides which terms get the limited places and which spelling of a repeated term
    // stays. The second pattern keeps an upper-case code and a following address with port as one
    // term; the third then yields that address alone as well.
    static const std::array<js::JsRegex, 6> patterns = {
        compile("\"([^\"]{2,})\"", "g"),
        compile("\\b[A-Z][A-Z0-9_]{3,}\\b(?:\\s+\\d{1,3}(?:\\.\\d{1,3}){3}:\\d{2,5}\\b)?", "g"),
        compile("\\b\\d{1,3}(?:\\.\\d{1,3}){3}:\\d{2,5}\\b", "g"),
        // "18.x" has no dotted digits after the major version, so ".x" alone also closes a version.
        compile("\\bv?\\d+(?:(?:\\.\\d+)+(?:\\.x)?|\\.x)\\b", "g"),
        compile("\\b[A-Za-z_][A-Za-z0-9_-]*(?:[./][A-Za-z0-9_-]+)+", "g"),
        compile("\\b[A-Z][A-Za-z0-9]*(?:\\s+[A-Z][A-Za-z0-9]*){0,3}\\b", "g"),
    };
    return patterns;
}

// These are positions in the termSources array and have to change with its order.
constexpr size_t kQuotedSource = 0;
constexpr size_t kPhraseSource = 5;
constexpr int64_t kMinPhraseLength = 3;

} // namespace

std::string cleanPrompt(std::string_view prompt)
{
    std::string text = jsTrim(prompt);
    for (int round = 0; round < kLeadInRounds; ++round) {
        bool removed = false;
        for (const js::JsRegex& leadIn : leadIns()) {
            if (auto match = leadIn.exec(text); match && match->byteEnd > 0) {
                // Trimmed at once, because the next anchored pattern would fail on a leading
                // blank.
                text = jsTrim(std::string_view(text).substr(match->byteEnd));
                removed = true;
            }
        }
        if (!removed) {
            break;
        }
    }
    // Collapsing first keeps white-space runs from using up the limit; the last trim removes a
    // blank left at the cut.
    return jsTrim(js::jsSlice(collapseWhitespace(text), 0, kCleanedPromptLimit));
}

std::vector<std::string> extractMustIncludeTerms(std::string_view prompt)
{
    std::vector<std::string> terms;
    std::vector<std::string> seen;
    auto add = [&](std::string term) {
        std::string key = lowerForMatching(term);
        if (term.empty() || terms.size() >= kMaxQueryTerms || std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return;
        }
        seen.push_back(std::move(key));
        terms.push_back(std::move(term));
    };
    const auto& sources = termSources();
    for (size_t s = 0; s < sources.size(); ++s) {
        for (const js::JsMatch& match : sources[s].matchAll(prompt)) {
            if (s == kQuotedSource) {
                // The group holds the passage without its quotes; one made of blanks trims to
                // nothing and is refused by add.
                add(jsTrim(*match.groups.at(0)));
            } else if (s != kPhraseSource || js::jsLength(match.text) >= kMinPhraseLength) {
                add(match.text);
            }
        }
    }
    return terms;
}

} // namespace zornes::planning
