/*
 * Converts numbers that come from outside, as raw doubles or inside JSON, into integers with no
 * undefined cast. One table drives both forms, and the same extremes then go through the int
 * variant and the reader of a named JSON field. Throughout, NaN and a JSON string give 0,
 * fractions are cut off, and values out of range stop at the nearest limit.
 */
#include "core/foundation/clamped_integer.hpp"

#include "core/foundation/json_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zornes {
namespace {

TEST(ClampedInteger, OutsideNumbersAreCutTowardZeroAndHeldToTheRangeOfInt64)
{
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value;
        int64_t expected;
    };
    // MAX is 2^63 - 1, which no double can hold: it rounds up to 2^63. Doubles just below 2^63 lie
    // 1024 apart, so 9223372036854774784 is the last one that converts exactly.
    const std::vector<Case> cases = {
        {"NaN", std::nan(""), 0},
        {"+Infinity", INF, MAX},
        {"-Infinity", -INF, MIN},
        {"1e300", 1e300, MAX},
        {"-1e300", -1e300, MIN},
        {"1e19", 1e19, MAX},
        {"2^63, the first double past the range", 9223372036854775808.0, MAX},
        {"-2^63, the last double inside it", -9223372036854775808.0, MIN},
        {"the largest double below 2^63", 9223372036854774784.0, 9223372036854774784},
        {"positive fraction", 2.9, 2},
        {"negative fraction", -2.9, -2},
        {"an odd integer past 2^52", 4503599627370497.0, 4503599627370497},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampedInteger(c.value), c.expected);
        // JSON has no NaN or infinity, so those rows test the double form alone.
        if (std::isfinite(c.value))
            EXPECT_EQ(clampedInteger(Json(c.value)), c.expected);
    }
    // JSON integers are taken exactly, unsigned ones past the range held to it.
    EXPECT_EQ(clampedInteger(Json(MIN)), MIN);
    EXPECT_EQ(clampedInteger(Json(MAX)), MAX);
    EXPECT_EQ(clampedInteger(Json(18446744073709551615ull)), MAX);
    // Text is not parsed, even when it spells a number.
    EXPECT_EQ(clampedInteger(Json("12")), 0);
    // Into an int: held to its range.
    EXPECT_EQ(clampedInt(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(clampedInt(-INF), std::numeric_limits<int>::min());
    EXPECT_EQ(clampedInt(std::nan("")), 0);
    // Cutting toward zero gives -7, where rounding down would give -8.
    EXPECT_EQ(clampedInt(-7.5), -7);
    // The field reader goes through the same conversion.
    EXPECT_EQ(integerField(Json{{"n", 1e300}}, "n"), MAX);
    EXPECT_EQ(integerField(Json{{"n", -1e300}}, "n"), MIN);
}

} // namespace
} // namespace zornes
