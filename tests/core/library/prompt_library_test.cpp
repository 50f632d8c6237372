// The prompt library over an in-memory kv table and a clock the test moves.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/library/prompt_library.hpp"

#include <gtest/gtest.h>

namespace zornes::library {
namespace {

// Time stands still until a test changes now. The lambda reads it through this, so later changes
// reach the library, and the clock must outlive the library that uses its sources.
struct Clock {
    int64_t now = 1'700'000'000'000;
    Sources sources() { return Sources{[this] { return now; }, [] { return 0.5; }}; }
};

// Keeps the order of the entries, so that a comparison checks the sorting of the list too.
std::vector<std::string> names(const std::vector<PromptTemplate>& entries)
{
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.name);
    return out;
}

// The first save also shows that names are trimmed and that an id is made of the time and a
// six-character suffix.
TEST(PromptLibrary, SavingANameThatDiffersOnlyInCaseOverwritesThatTemplate)
{
    MemoryKeyValueStore kv;
    Clock clock;
    PromptLibrary library(kv, clock.sources());
    PromptTemplate first = library.save("  Launch Email  ", "Write a launch email", "research");
    EXPECT_EQ(first.name, "Launch Email");
    EXPECT_TRUE(first.id.starts_with("tpl-1700000000000-"));
    EXPECT_EQ(first.id.size(), std::string("tpl-1700000000000-").size() + 6);
    // Marked as used between the two saves, so the count of 1 below proves that overwriting keeps
    // the usage.
    ASSERT_TRUE(library.markUsed(first.id));
    clock.now += 5000;
    PromptTemplate again = library.save("launch email", "Write a shorter launch email", "writer");
    EXPECT_EQ(again.id, first.id);
    // The overwritten entry keeps its id and the spelling of the first save, while the prompt, the
    // mode and createdAt come from the second.
    EXPECT_EQ(again.name, "Launch Email");
    EXPECT_EQ(again.prompt, "Write a shorter launch email");
    EXPECT_EQ(again.workflowMode, "writer");
    EXPECT_EQ(again.useCount, 1);
    EXPECT_EQ(again.createdAt, clock.now);
    EXPECT_EQ(library.list().size(), 1u);
    EXPECT_EQ(library.save("   ", "x", "create").name, "Untitled prompt");
}

// The library holds 200 templates. Used ones rank before unused ones, and the entry that ranks
// last is dropped.
TEST(PromptLibrary, TheTwoHundredAndFirstTemplateDropsTheLeastRecentlyUsedOldest)
{
    MemoryKeyValueStore kv;
    Clock clock;
    PromptLibrary library(kv, clock.sources());
    std::string usedId;
    for (int i = 0; i < 200; ++i) {
        clock.now += 1;
        PromptTemplate saved = library.save("t" + std::to_string(i), "p", "create");
        if (i == 0)
            usedId = saved.id;
    }
    clock.now += 1;
    library.markUsed(usedId); // t0 is the oldest but was used, so t1 is the one to go
    clock.now += 1;
    // Saved 1 ms after t0 was used, yet listed below it: a template with a use ranks above one
    // without, whatever their times.
    library.save("newest", "p", "create");
    std::vector<std::string> kept = names(library.list());
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept[0], "t0");
    EXPECT_EQ(kept[1], "newest");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "t1"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "t2"), 1);
}

// Here a template without a use would rank below the 200 used ones, and by rank alone the new one
// would be dropped at once. The save has to spare it and remove t0, whose last use lies furthest
// back.
TEST(PromptLibrary, ALibraryFullOfUsedTemplatesKeepsTheOneJustSaved)
{
    MemoryKeyValueStore kv;
    Clock clock;
    PromptLibrary library(kv, clock.sources());
    for (int i = 0; i < 200; ++i) {
        clock.now += 1;
        library.markUsed(library.save("t" + std::to_string(i), "p", "create").id);
    }
    clock.now += 1;
    PromptTemplate saved = library.save("newest", "p", "create");
    std::vector<std::string> kept = names(library.list());
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "newest"), 1) << "the template just saved was dropped";
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "t0"), 0) << "the least recently used one goes";
    EXPECT_EQ(library.markUsed(saved.id)->name, "newest");
}

// Bad entries are dropped one by one: the one with a number for a name and the plain string go,
// and three remain. The unknown mode "plan" becomes "create", and a missing createdAt becomes the
// current time.
TEST(PromptLibrary, ReadingIsForgivingAndSearchIgnoresCaseAndSurroundingSpaces)
{
    MemoryKeyValueStore kv;
    Clock clock;
    kv.set(PROMPT_LIBRARY_KEY, dumpJson(Json::array({
        Json{{"id", "a"}, {"name", "Bakery Site"}, {"prompt", "landing page"}, {"workflowMode", "plan"},
             {"createdAt", 10}},
        Json{{"id", "b"}, {"name", "Taxes"}, {"prompt", "Explain BAKERY taxes"}, {"workflowMode", "research"},
             {"createdAt", 20}, {"useCount", 2}, {"lastUsedAt", 30}},
        Json{{"id", "c"}, {"name", 4}, {"prompt", "dropped"}},
        Json{{"id", "d"}, {"name", "No date"}, {"prompt", "kept"}},
        "not an object",
    })));
    PromptLibrary library(kv, clock.sources());
    std::vector<PromptTemplate> all = library.list();
    // Taxes comes first because it has been used, even though its lastUsedAt of 30 is far below
    // the creation time given to "No date".
    EXPECT_EQ(names(all), (std::vector<std::string>{"Taxes", "No date", "Bakery Site"}));
    EXPECT_EQ(all[2].workflowMode, "create");
    EXPECT_EQ(all[1].createdAt, clock.now);
    EXPECT_EQ(all[1].useCount, 0);
    // Taxes is found through its prompt and Bakery Site through its name. Hits keep the order of
    // the list, and a blank query returns everything.
    EXPECT_EQ(names(library.search("  bAKery ")), (std::vector<std::string>{"Taxes", "Bakery Site"}));
    EXPECT_EQ(library.search("   ").size(), 3u);
    EXPECT_TRUE(library.search("pastry").empty());

    // Broken JSON and a JSON object instead of an array both read as an empty library, without an
    // exception.
    for (const char* unreadable : {"{", "{\"id\": \"a\"}"}) {
        kv.set(PROMPT_LIBRARY_KEY, unreadable);
        EXPECT_TRUE(library.list().empty());
    }
}

TEST(PromptLibrary, UsingATemplateMovesItToTheTopAndRemovingWritesOnlyWhenFound)
{
    MemoryKeyValueStore kv;
    Clock clock;
    PromptLibrary library(kv, clock.sources());
    PromptTemplate older = library.save("older", "one", "create");
    clock.now += 10;
    library.save("newer", "two", "create");
    EXPECT_EQ(names(library.list()), (std::vector<std::string>{"newer", "older"}));
    // The clock moves before the use, so lastUsedAt differs from both creation times and the check
    // below cannot pass by accident.
    clock.now += 10;
    auto used = library.markUsed(older.id);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->useCount, 1);
    EXPECT_EQ(used->lastUsedAt, clock.now);
    EXPECT_EQ(names(library.list()), (std::vector<std::string>{"older", "newer"}));
    EXPECT_FALSE(library.markUsed("tpl-missing"));

    // Comparing the raw stored text shows that a failed removal leaves the table exactly as it
    // was, down to the formatting.
    const std::string before = *kv.get(PROMPT_LIBRARY_KEY);
    EXPECT_FALSE(library.remove("tpl-missing"));
    EXPECT_EQ(*kv.get(PROMPT_LIBRARY_KEY), before);
    EXPECT_TRUE(library.remove(older.id));
    EXPECT_EQ(names(library.list()), std::vector<std::string>{"newer"});
}

} // namespace
} // namespace zornes::library
