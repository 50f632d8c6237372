/*
 * Checks date parsing and version comparison with tables of texts and expected results, including
 * input that cannot be read, which gives an empty optional for a date and "not newer" for a
 * version.
 */
#include "core/updates/update_dates.hpp"
#include "core/updates/version_compare.hpp"

#include <gtest/gtest.h>

namespace zornes::updates {
namespace {

TEST(UpdateDates, IsoAndHttpDatesReadAsTheSameInstant)
{
    const int64_t noon = 1'781'524'800'000; // 2026-06-15T12:00:00Z
    struct Case {
        const char* text;
        std::optional<int64_t> millis;
    };
    // 14:00 at +02:00 is 12:00 UTC. A bare date means midnight UTC, twelve hours before noon.
    const Case cases[] = {
        {"2026-06-15T12:00:00.000Z", noon},
        {"2026-06-15T12:00:00Z", noon},
        {"2026-06-15T14:00:00+02:00", noon},
        {"2026-06-15T12:00:00.250Z", noon + 250},
        {"Mon, 15 Jun 2026 12:00:00 GMT", noon},
        {"2026-06-15", noon - 12 * 3'600'000},
        {"yesterday", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDateText(c.text), c.millis);
    }
    EXPECT_EQ(isoTimeText(noon + 250), "2026-06-15T12:00:00.250Z");
    // Writing and reading back must keep single milliseconds.
    EXPECT_EQ(parseDateText(isoTimeText(noon + 7)), noon + 7);
}

TEST(UpdateDates, VersionsCompareByWholeNumberParts)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.16", "0.1.15", true}, {"0.1.15", "0.1.15", false}, {"v0.2", "0.1.15", true}, {"0.1.x", "0.1.15", false},
        {"0.1.9", "0.1.15", false}, {"V1", "0.9.9", true},       {"0.1.15.0", "0.1.15", false}, {"", "0.1.15", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
        EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer);
    }
}

} // namespace
} // namespace zornes::updates
