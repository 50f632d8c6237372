// The texts kept for the page under a token: each given out once, to its own
// token only, and dropped after the bound or when cleared.

#include "shell/token_texts.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zornes::shell {
namespace {

using namespace std::chrono_literals;

TEST(TokenTexts, EachTextIsTakenOnceByItsOwnRandomToken)
{
    TokenTexts kept(60s);
    std::set<std::string> tokens;
    for (int i = 0; i < 3; ++i)
        tokens.insert(kept.keep("text " + std::to_string(i)));
    // A set drops duplicates, so three entries mean three different tokens.
    ASSERT_EQ(tokens.size(), 3u);
    for (const auto& token : tokens)
        EXPECT_EQ(token.size(), 64u);

    const std::string token = kept.keep("the answer");
    // A token one character short or long finds nothing, and neither try uses up the text, as the
    // exact token still takes it below.
    EXPECT_EQ(kept.take(token.substr(0, 63)), nullptr);
    EXPECT_EQ(kept.take(token + "0"), nullptr);
    auto text = kept.take(token);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "the answer");
    EXPECT_EQ(kept.take(token), nullptr) << "taken twice";
    EXPECT_EQ(kept.size(), 3u);
    kept.clear();
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_EQ(kept.take(*tokens.begin()), nullptr);
}

TEST(TokenTexts, ATextNotTakenWithinTheBoundIsDropped)
{
    // The test moves this clock by hand; the lambda reads it by reference, so no real waiting is
    // needed.
    auto now = TokenTexts::Clock::time_point{};
    TokenTexts kept(60s, [&] { return now; });
    const std::string early = kept.keep("early");
    now += 50s;
    const std::string later = kept.keep("later");
    // The early text is now 61 seconds old, past the bound of 60, while the later one is 11. The
    // early one is refused even before drop_stale runs.
    now += 11s;
    EXPECT_EQ(kept.take(early), nullptr) << "taken after its bound";
    kept.drop_stale();
    EXPECT_EQ(kept.size(), 1u);
    // This brings the later text to 61 seconds too.
    now += 50s;
    kept.drop_stale();
    EXPECT_EQ(kept.size(), 0u) << "kept past its bound";
    EXPECT_EQ(kept.take(later), nullptr);
}

} // namespace
} // namespace zornes::shell
