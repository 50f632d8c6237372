/*
 * Pins the text rules that chunked generation rests on: finding the carryover state and the final
 * marker in a raw reply, cleaning that reply, and estimating and cutting text by tokens. When a
 * reply has no usable state block, a state can also be drawn from telling lines or from the end of
 * the text. The checks are tables of input and exact output with no shared state, so a case can be
 * added or moved freely.
 */
#include "core/chunked/chunk_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zornes::chunked {
namespace {

struct StateCase {
    const char* name;
    std::string raw;
    std::optional<std::string> block;
    bool final;
};

TEST(ChunkText, StateBlockAndFinalMarker)
{
    // The position in the text decides only between equal markers, where the last one wins.
    // Between different markers their rank decides: [STATE] beats an earlier @@@STATE@@@.
    // Stripping a closing tag leaves the spaces on both sides, hence the double space in "kept
    // part".
    const StateCase cases[] = {
        {"no marker", "Just prose.", std::nullopt, false},
        {"state twice takes the last", "a [STATE] first state [STATE] second state", "second state", false},
        {"checkpoint then completion", "Body\n[STATE_CHECKPOINT]\nDone the plan.\n[TASK_COMPLETE]\ntrailing",
         "Done the plan.", true},
        {"first marker in list order wins", "x @@@STATE@@@ alpha [STATE] beta", "beta", false},
        {"closing tags stripped", "x @@@STATE@@@ kept @@@END_STATE@@@ part [/STATE]", "kept  part", false},
        {"final marker alone", "All done ---FINAL---", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractStateBlock(c.raw), c.block);
        EXPECT_EQ(hasFinalMarker(c.raw), c.final);
    }
}

TEST(ChunkText, CleanedTextDropsMarkersAndControlLines)
{
    // Control prefixes match with their exact capitals and may be indented. A dropped line in the
    // middle leaves an empty line behind, while one at the end is trimmed away.
    const std::pair<std::string, std::string> cases[] = {
        {"Intro\n[STATE_CHECKPOINT]\nsummary line\n[/STATE_CHECKPOINT]", "Intro\n\nsummary line"},
        {"Keep\n  DEBUG: secret\nmore", "Keep\n\nmore"},
        {"Keep\ndebug: stays lower case\nSystem: gone\nInternal: gone too", "Keep\ndebug: stays lower case"},
        {"Answer [TASK_COMPLETE][/TASK_COMPLETE] [/FINAL]", "Answer"},
    };
    for (const auto& [raw, cleaned] : cases)
        EXPECT_EQ(cleanChunkText(raw), cleaned) << raw;
}

TEST(ChunkText, TrimMatchesTheJavaScriptTrim)
{
    const std::pair<std::string, std::string> cases[] = {
        {"  a b \n\t", "a b"}, {"\u00a0\u2003x y\u00a0", "x y"}, {" \u00e9t\u00e9 ", "\u00e9t\u00e9"}, {" \n ", ""}, {"", ""}};
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trimText(text), trimmed) << text;
}

TEST(ChunkText, EstimateAndBudgetCut)
{
    EXPECT_EQ(estimateTokens(""), 0);
    // Four characters make a token and a remainder counts as a whole one: 5 / 4 rounds up to 2.
    EXPECT_EQ(estimateTokens("abcde"), 2);
    // Characters, not bytes: four two-byte letters are one token.
    EXPECT_EQ(estimateTokens("éééé"), 1);
    EXPECT_EQ(cutToBudget("short text", 10), "short text");
    // Budget 2 allows 8 characters: "one two " is cut back to its last space.
    EXPECT_EQ(cutToBudget("one two three four", 2), "one two…");
    // With no space among the first 8 characters the cut falls inside the word. The ellipsis comes
    // on top of the budget.
    EXPECT_EQ(cutToBudget("abcdefghijkl", 2), "abcdefgh…");
}

TEST(ChunkText, HeuristicState)
{
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> state;
    };
    const Case cases[] = {
        {"conclusion lines", "intro\nStatus: schema done\nnoise\nnext step: wire the API\nTODO", "Status: schema done; next step: wire the API"},
        {"So, needs a word right after the comma", "So,then it holds here\nSo, spaced out line\nDecision: keep SQLite",
         "So,then it holds here; Decision: keep SQLite"},
        {"Planning is not Plan; sentences fill in",
         "Planning the work in detail\nPlan: build it first\nThe parser reads every line once.\nnot a sentence here at all ok",
         "Plan: build it first; The parser reads every line once."},
        {"nothing collected", "tiny\nlines", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heuristicState(c.raw, 256), c.state);
    }
}

TEST(ChunkText, TailIncludesTheWordThatReachesTheBudget)
{
    // Budget 2 → 8 characters: "gamma" (6) then "beta" (5) reaches 11 ≥ 8.
    EXPECT_EQ(tailState("alpha beta gamma", 2), "beta gamma");
    EXPECT_EQ(tailState("  one  ", 2), "one");
    EXPECT_EQ(tailState("", 2), "");
}

TEST(ChunkText, CodeArtifactSummary)
{
    EXPECT_EQ(codeArtifactSummary("no code"), std::nullopt);
    const std::string text = "```ts\nlet a = 1;\n```\ntext\n```\nplain block\n```\n```ts\nx\n```";
    // Blocks are grouped by language, even with another block between them, and a fence without a
    // language counts as "plain".
    EXPECT_EQ(codeArtifactSummary(text), "2× ts (~4 tokens), 1× plain (~4 tokens)");
}

} // namespace
} // namespace zornes::chunked
