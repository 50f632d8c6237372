/*
 * Checks how dropOldestEnded trims a list of run progress: entries in flight stay whatever the
 * limit, and of the others the last `keep` in list order stay, with order and progress values
 * unchanged.
 */
#include "core/runs/progress_entries.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

std::string idsOf(const ProgressEntries& entries)
{
    std::string ids;
    for (const auto& [id, progress] : entries)
        ids += id;
    return ids;
}

TEST(ProgressEntries, OnlyTheNewestEndedRunsAreKeptBesideEveryRunInFlight)
{
    struct Case {
        const char* ids;
        std::set<std::string> inFlight;
        std::size_t keep;
        const char* kept;
    };
    // In the fourth case "a" and "c" are in flight, so "b", "d" and "e" count as ended; keeping
    // one leaves "e", which gives "ace".
    const Case cases[] = {
        {"abcde", {}, 2, "de"},
        {"abcde", {}, 5, "abcde"},
        {"abcde", {}, 0, ""},
        {"abcde", {"a", "c"}, 1, "ace"},
        {"abcde", {"a", "b", "c", "d", "e"}, 0, "abcde"},
        {"", {}, 3, ""},
    };
    for (const Case& c : cases) {
        ProgressEntries entries;
        for (const char* id = c.ids; *id != '\0'; ++id)
            entries.emplace_back(std::string(1, *id), RunProgress{.done = *id - 'a', .total = 5});
        dropOldestEnded(entries, c.inFlight, c.keep);
        EXPECT_EQ(idsOf(entries), c.kept) << c.ids << " keeping " << c.keep;
        for (const auto& [id, progress] : entries)
            EXPECT_EQ(progress.done, id[0] - 'a') << "each entry keeps its own progress";
    }
}

} // namespace
} // namespace zornes::runs
