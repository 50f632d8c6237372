// Memory across runs started through "runs.send" against the loopback fake
// provider: a run's prompt and result are mined, and the next run's prompt
// carries what was remembered.
#include "lifecycle_harness.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;
using namespace std::chrono_literals;

/// The stored memories once at least `count` exist (polled, at most a minute).
Json memoriesOnceThereAre(LifecycleHarness& harness, std::size_t count)
{
    Json list = Json::array();
    for (int attempt = 0; attempt < 600; ++attempt) {
        auto answer = harness.call("memory.list");
        if (answer.has_value() && answer->size() >= count)
            return *answer;
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "fewer than " << count << " memories";
    return list;
}

bool anyRequestContains(const fakes::FakeProvider& fake, const std::string& text)
{
    for (const auto& request : fake.requests())
        if (request.body.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(RunMemory, ARunIsMinedAndTheNextRunsPromptCarriesWhatWasRemembered)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("memory"));
    const std::string first = harness.send("Write three taglines for a neighbourhood bakery", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(first), "complete");
    // The prompt, the result and the summary of the plan.
    Json mined = memoriesOnceThereAre(harness, 3);
    std::set<std::string> sources;
    for (const auto& memory : mined)
        sources.insert(memory.at("source").get<std::string>());
    EXPECT_EQ(sources, (std::set<std::string>{"interaction:chat_message", "interaction:ai_response",
                                              "interaction:plan_complete"}));
    EXPECT_FALSE(anyRequestContains(fake, "### Memory")) << "a prompt is never offered back to itself";
    std::string promptMemory;
    for (const auto& memory : mined)
        if (memory.at("source") == "interaction:chat_message")
            promptMemory = memory.at("id");
    fake.clearRequests();

    const std::string second = harness.send("Write two more taglines for the neighbourhood bakery", Json{{"variantCount", 2}});
    EXPECT_EQ(harness.waitForEnd(second), "complete");
    EXPECT_TRUE(anyRequestContains(fake, "### Memory · general"));
    const Json run = harness.stored(second).at("run");
    const Json injected = run.at("plan").at("metadata").at("injectedMemoryIds");
    ASSERT_TRUE(injected.is_array());
    EXPECT_NE(std::find(injected.begin(), injected.end(), promptMemory), injected.end());
    // The pick's access was counted.
    for (const auto& memory : *harness.call("memory.list")) {
        if (memory.at("id") == promptMemory) {
            EXPECT_GE(memory.at("accessCount").get<int>(), 2);
        }
    }
}

} // namespace
} // namespace zornes::runs
