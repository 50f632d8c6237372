// Statement extraction scans text by hand; it must give exactly what the
// JavaScript expressions it replaced give (code fences, line marks, white space
// runs, sentence breaks), on hand-picked edge cases and on seeded random text
// built from the characters those expressions care about.

#include "core/engine/zorne_merger.hpp"
#include "core/foundation/js/js_regex.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zornes::engine::testing {
namespace {

/// The extraction as the four expressions define it.
std::vector<std::string> statementsByExpressions(const std::string& text, size_t maxStatements)
{
    // Fences go first, so their contents never become statements. The match is lazy and ends at
    // the nearest closing marks; a fence that is never closed stays in the text. The replacement
    // is a space, which keeps the words on either side apart.
    static const auto fences = js::JsRegex::compile("```[\\s\\S]*?```", "g").value();
    // This needs the line breaks, so it must run before white space is collapsed. The class
    // includes white space, so one match can run over blank lines into the next line's marks.
    static const auto prefixes = js::JsRegex::compile("^[#>\\-*+\\s]+", "gm").value();
    static const auto spaces = js::JsRegex::compile("\\s+", "g").value();
    // The look-around parts consume nothing, so the punctuation stays with the sentence before and
    // the capital, digit or quote with the one after. A lower-case letter after a full stop makes
    // no break.
    static const auto breaks = js::JsRegex::compile("(?<=[.!?])\\s+(?=[A-Z0-9\"'])").value();
    std::string cleaned = spaces.replace(prefixes.replace(fences.replace(text, " "), " "), " ");
    // Trimming plain spaces is enough here, as every white space run has already become one.
    auto start = cleaned.find_first_not_of(' ');
    cleaned = start == std::string::npos ? std::string() : cleaned.substr(start, cleaned.find_last_not_of(' ') - start + 1);
    std::vector<std::string> statements;
    for (auto& sentence : breaks.split(cleaned)) {
        size_t words = 0;
        bool inWord = false;
        for (char c : sentence) {
            const bool space = c == ' ' || (c >= '\t' && c <= '\r');
            // A word is counted at its first character, when a non-space follows a space or the
            // start.
            words += !space && !inWord;
            inWord = !space;
        }
        // "Too short here." has three words and is dropped; "Four words are here." has four and
        // stays.
        if (words >= 4 && words <= 40)
            statements.push_back(sentence);
        // The cap is tested after the push, so a cap of 0 still returns the first sentence if its
        // length fits, and looks no further.
        if (statements.size() >= maxStatements)
            break;
    }
    return statements;
}

TEST(StatementExtraction, EdgeCasesMatchTheExpressions)
{
    const std::vector<std::string> cases = {
        "",
        "   \n\t ",
        "One two three four. Five six seven eight.",
        "# Title\n- Too short here. The cache is on by default. Four words are here.",
        "```\ncode. Ignored here now.\n```\nThe writes are synchronous here always.",
        "Open ``` fence with no close. The cache stays on here.",
        "Two ``` fences ``` and ```` four ```` ticks here now. And one more sentence here.",
        "Line one is here now.\r\n- Line two is here now.\r> Line three is here now.\n\n## Four is a heading here",
        "Lead\r\n\r\n# mark then words here. ok",
        "Spaces\u00a0between\u2000words\u3000here\ufeffnow. Next\u2028line\u2029here is it.",
        "\u00a0# not a prefix after a nbsp? It is one here now.",
        "Ends with punctuation! 7 starts here then. \"Quoted start here now.\" 'Single quoted here too.'",
        "lower case after. does not split here at all. Upper Splits Here Now.",
        "Mid-word-dashes - and * stars + plus > quote # hash stay here.",
        "Caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u65e5\u672c\u8a9e text here. \U0001F600 emoji sentence is here.",
        std::string("Invalid \xff byte here now. Then a normal sentence here."),
        std::string("```\xc3\x28 broken fence ``` after it here now. More words follow here."),
    };
    // 40 leaves room for all the statements in these texts, 1 stops at the first that fits, and 0
    // pins the edge where the cap is met before anything is found.
    for (const auto& text : cases)
        for (size_t cap : {size_t{40}, size_t{1}, size_t{0}})
            EXPECT_EQ(extractStatements(text, cap), statementsByExpressions(text, cap)) << "text: " << text << " cap " << cap;
}

TEST(StatementExtraction, SeededRandomTextMatchesTheExpressions)
{
    // U+200B is not white space to JavaScript, while U+00A0, U+1680 and U+FEFF are, so both sides
    // of that line are drawn.
    const std::vector<std::string> pieces = {"```", "`", "#", "-", ">", "*", "+", " ", "  ", "\n", "\r", "\r\n", "\t",
        "\v", "\f", "\u00a0", "\u1680", "\u2005", "\u200b", "\u2028", "\u202f", "\u3000", "\ufeff", ".", "!", "?",
        "A", "Z", "q", "7", "\"", "'", "the", "cache", "is", "enabled", "not", "120", "\u00e9", "\u8a9e", "\U0001F600"};
    std::mt19937 random(52);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 120);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            text += pieces[pick(random)];
            // The extra space after every third piece breaks the text into enough words for some
            // sentences to reach the minimum of four.
            if (n % 3 == 0)
                text += ' ';
        }
        ASSERT_EQ(extractStatements(text, 40), statementsByExpressions(text, 40)) << "round " << round << ": " << text;
    }
}

} // namespace
} // namespace zornes::engine::testing
