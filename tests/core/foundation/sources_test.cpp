/*
 * Checks base 36 text, UUIDs drawn from an injected random source, and random hex.
 */
#include "core/foundation/sources.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zornes {
namespace {

TEST(Sources, Base36MatchesJavaScript)
{
    EXPECT_EQ(toBase36(0), "0");
    EXPECT_EQ(toBase36(35), "z");
    EXPECT_EQ(toBase36(36), "10");
    EXPECT_EQ(toBase36(1700000000000ULL), "loyw3v28");
}

TEST(Sources, UuidIsVersionFourFromInjectedRandom)
{
    double next = 0.0;
    // Steps through 0.37, 0.74, about 0.11 and so on, staying below 1.
    Sources fixed{[] { return int64_t{0}; }, [&] { next += 0.37; if (next >= 1) next -= 1; return next; }};
    std::string id = randomUuid(fixed);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    double again = 0.0;
    // The same sequence from the start must give the same id, so no other randomness may enter it.
    Sources same{[] { return int64_t{0}; }, [&] { again += 0.37; if (again >= 1) again -= 1; return again; }};
    EXPECT_EQ(randomUuid(same), id);
}

TEST(Sources, SecureHexHasRequestedLength)
{
    auto a = secureRandomHex(32);
    auto b = secureRandomHex(32);
    // Each of the 32 bytes becomes two hex digits.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace zornes
