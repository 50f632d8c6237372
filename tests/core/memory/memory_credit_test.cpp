// The credit a finished run gives the memories its prompt carried.
#include "memory_fixture.hpp"

#include "core/memory/memory_credit.hpp"

namespace zornes::memory {
namespace {

using testing::MemoryFixture;

// Stores two memories per case, credits a list of ids with a verified rate, and compares the
// returned count with the ledger and the stored records. An unknown rate and exactly 0.5 both earn
// credit, while 0.4 earns none. An id with no stored memory, such as "gone", is skipped without
// stopping the ids after it.
TEST_F(MemoryFixture, InjectedMemoriesAreCreditedUnlessTheRunVerifiedBelowOneHalf)
{
    struct Case {
        std::optional<double> rate;
        std::vector<std::string> ids;
        std::size_t credited;
    };
    const Case cases[] = {
        {std::nullopt, {"a", "b"}, 2},
        {0.5, {"a", "gone", "b"}, 2},
        {0.9, {"b"}, 1},
        {0.4, {"a", "b"}, 0},
        {std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate ? std::to_string(*c.rate) : "unknown rate");
        // The cases share one fixture, so the memories of the previous case have to go before the
        // same ids are added again.
        ASSERT_TRUE(storageService().clearMemories().has_value());
        NewMemory a;
        a.id = "a";
        a.content = "Taglines stay under eight words";
        NewMemory b;
        b.id = "b";
        b.content = "The bakery opens at seven";
        // This starts close enough to one for a single helpful feedback to reach the cap checked
        // at the end.
        b.confidence = 0.98;
        run(store().add(a));
        run(store().add(b));
        // Clearing memories is not relied on to empty the ledger, so only its growth is compared.
        const std::size_t entriesBefore = ledger().size();
        // Moving the clock after the adds makes a credited memory's access time differ from an
        // uncredited one's.
        now += 1000;
        EXPECT_EQ(creditInjectedMemories(store(), c.ids, c.rate), c.credited);
        const auto entries = ledger();
        ASSERT_EQ(entries.size(), entriesBefore + c.credited);
        for (std::size_t i = 0; i < c.credited; ++i) {
            // The new entries are read from the front, so the query has to return the newest
            // first.
            const Json& entry = entries[i];
            EXPECT_EQ(entry.at("action"), "feedback_helpful");
            EXPECT_EQ(entry.at("actor"), "system");
            EXPECT_EQ(entry.at("details").at("source"), "zorne-run-outcome");
            EXPECT_EQ(entry.at("details").at("verifiedRate"), c.rate ? Json(*c.rate) : Json(nullptr));
        }
        for (const std::string id : {"a", "b"}) {
            const bool credited = c.credited > 0 && std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
            MemoryRecord stored = *store().get(id);
            EXPECT_EQ(stored.accessCount, credited ? 2 : 1) << id;
            EXPECT_EQ(stored.lastAccessed, credited ? now : now - 1000) << id;
        }
        if (c.credited > 0 && std::find(c.ids.begin(), c.ids.end(), "b") != c.ids.end()) {
            EXPECT_NEAR(store().get("b")->confidenceOr(), 1.0, 1e-9) << "helpful feedback caps trust at one";
        }
    }
}

} // namespace
} // namespace zornes::memory
