// The composer's Enhance through "runs.enhancePrompt" over the real services
// and the loopback fake provider: the rewrite, the original kept first in the
// prompt history, and the refusals that call no model and keep the history.
#include "lifecycle_harness.hpp"

#include "core/runs/main_screen_keys.hpp"

#include "fakes/provider_replies.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;

constexpr const char* ENHANCE_TEST_OPENING = "Enhance the following prompt to be more detailed, creative, and professional: ";

std::vector<std::string> enhanceHistory(LifecycleHarness& harness)
{
    std::vector<std::string> out;
    harness.onCore([&out](CoreServices& services) { out = readPromptHistory(coreSettings(services)); });
    return out;
}

TEST(EnhancePrompt, TheRewriteComesBackTrimmedAndTheOriginalStaysFirstInTheHistory)
{
    fakes::FakeProvider fake;
    fake.setResponder([](const fakes::RecordedRequest& request) {
        return fakes::replyInRequestFormat(request, "  A bold slogan for a bike shop by the river.\n", {}, fakes::FakeUsage{5, 9});
    });
    LifecycleHarness harness(fake, testing::testDataFolder("enhance"));
    auto answer = harness.call("runs.enhancePrompt", Json{{"text", "  Write a slogan  "}});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, (Json{{"enhanced", "A bold slogan for a bike shop by the river."}}));
    ASSERT_EQ(fake.requestCount(), 1u);
    const std::string body = fake.requests()[0].body;
    EXPECT_NE(body.find(std::string(ENHANCE_TEST_OPENING) + "  Write a slogan  "), std::string::npos) << body;
    EXPECT_NE(body.find("You are an expert prompt engineer. Return only the rewritten prompt."), std::string::npos);
    EXPECT_EQ(enhanceHistory(harness), std::vector<std::string>{"Write a slogan"});
}

TEST(EnhancePrompt, RefusalsCallNoModelAndKeepTheHistory)
{
    struct Case {
        const char* name;
        bool withKeys;
        const char* text;
        const char* answer;
        const char* code;
        bool calls;
    };
    const std::vector<Case> cases = {
        {"blank text", true, "  \n ", "unused", "bad_request", false},
        {"no key for the routed model", false, "Write a slogan", "unused", "rejected", false},
        {"a blank answer", true, "Write a slogan", " \n ", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeProvider fake;
        const std::string reply = c.answer;
        fake.setResponder([reply](const fakes::RecordedRequest& request) {
            return fakes::replyInRequestFormat(request, reply, {}, fakes::FakeUsage{5, 1});
        });
        LifecycleHarness harness(fake, testing::testDataFolder(c.name), c.withKeys);
        auto answer = harness.call("runs.enhancePrompt", Json{{"text", c.text}});
        ASSERT_TRUE(answer.has_error());
        if (c.code) {
            EXPECT_EQ(answer.error().code, c.code);
        }
        EXPECT_FALSE(answer.error().message.empty());
        EXPECT_EQ(fake.requestCount() > 0, c.calls);
        EXPECT_TRUE(enhanceHistory(harness).empty());
    }
}

} // namespace
} // namespace zornes::runs
