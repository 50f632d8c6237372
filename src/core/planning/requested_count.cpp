/*
 * Reads a requested number out of free text with four regular expressions that are compiled
 * together on first use. The text is folded to lower case and tried against digits before a noun,
 * a times sign, a number word before a noun, and a verb before digits; the first match decides.
 * "make 12 landing pages" passes the first three, as "landing" is no listed noun, and yields 12 by
 * the last.
 */
#include "core/planning/requested_count.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace zornes::planning {

namespace {

constexpr std::string_view kNouns =
    "(versions?|variants?|variations?|options?|copies|iterations?|alternatives?|examples?|cards?|tiles?|results?"
    "|designs?|pages?|ideas?|concepts?|drafts?|takes?)";

// Supplies both the pattern's words and their values, so a matched word is found again. The
// declared size has to equal the number of entries, as a spare slot would add an empty alternative
// to the pattern.
constexpr std::array<std::pair<std::string_view, int>, 23> kCountWords = {{
    {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8},
    {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"fifteen", 15}, {"twenty", 20},
    {"twentyfive", 25}, {"thirty", 30}, {"forty", 40}, {"fifty", 50}, {"sixty", 60}, {"seventy", 70},
    {"eighty", 80}, {"ninety", 90}, {"hundred", 100},
}};

js::JsRegex compile(const std::string& pattern)
{
    return js::JsRegex::compile(pattern).value();
}

std::string countWordAlternation()
{
    std::string words;
    for (const auto& [word, value] : kCountWords) {
        words += (words.empty() ? "" : "|") + std::string(word);
    }
    return words;
}

struct Patterns {
    js::JsRegex digitsThenNoun = compile("\\b(\\d{1,4})\\s+" + std::string(kNouns) + "\\b");
    // A word boundary before "×" would need a word character to its left, so the left edge is
    // spelled out; it also keeps "max12" from counting.
    js::JsRegex timesDigits = compile("(?:^|[^a-z0-9_])[x×](\\d{1,4})\\b");
    js::JsRegex wordThenNoun = compile("\\b(" + countWordAlternation() + ")\\s+" + std::string(kNouns) + "\\b");
    js::JsRegex verbThenDigits =
        compile("\\b(?:generate|create|make|produce|render|build|give\\s+me|show\\s+me|spin\\s+up)\\s+(\\d{1,4})\\b");
};

const Patterns& patterns()
{
    static const Patterns compiled;
    return compiled;
}

// Zero is an answer, not a missing one: "0 pages" gives 0, while 9999 becomes 500.
int bounded(int n)
{
    return n <= 0 ? 0 : std::min(n, kMaxRequestedCount);
}

} // namespace

std::optional<int> parseRequestedCount(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::string folded = lowerForMatching(text);
    const Patterns& p = patterns();
    for (const js::JsRegex* digits : {&p.digitsThenNoun, &p.timesDigits}) {
        if (auto match = digits->exec(folded)) {
            // The patterns take at most four digits, so std::stoi cannot overflow here.
            return bounded(std::stoi(*match->groups.at(0)));
        }
    }
    if (auto match = p.wordThenNoun.exec(folded)) {
        for (const auto& [word, value] : kCountWords) {
            if (*match->groups.at(0) == word) {
                return bounded(value);
            }
        }
    }
    if (auto match = p.verbThenDigits.exec(folded)) {
        return bounded(std::stoi(*match->groups.at(0)));
    }
    return std::nullopt;
}

} // namespace zornes::planning
