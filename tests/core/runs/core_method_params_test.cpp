// Core methods called with parameters of the wrong kind answer in the
// application's words: which parameter, and what it must be.
#include "lifecycle_harness.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;

struct Case {
    const char* method;
    Json params;
    const char* message;
};

TEST(CoreMethodParams, AWrongParameterIsNamedWithWhatItMustBe)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("params"));
    const std::vector<Case> cases = {
        {"planning.detectIntent", {{"text", 5}}, "`text` must be a text"},
        {"planning.detectIntent", Json::array({"hello"}), "The parameters of planning.detectIntent must be an object"},
        {"planning.parseCount", Json::object(), "`text` is required"},
        {"planning.analyzePrompt", {{"prompt", nullptr}}, "`prompt` is required"},
        {"planning.previewPlan", {{"prompt", "Write a poem"}, {"count", "three"}}, "`count` must be a whole number"},
        {"planning.previewPlan", {{"prompt", "Write a poem"}, {"compareBaseline", "yes"}},
         "`compareBaseline` must be true or false"},
        {"planning.queryPlan", {{"prompt", "bikes"}, {"currentYear", 2026.5}}, "`currentYear` must be a whole number"},
        {"planning.attachmentBlock", {{"attachments", {{"name", "a.txt"}}}}, "`attachments` must be a list"},
        {"planning.attachmentBlock", {{"attachments", Json::array({{{"name", 5}}})}}, "`attachments[].name` must be a text"},
        {"mentions.pool", {{"pending", "a.txt"}}, "`pending` must be a list"},
        {"runs.send", {{"prompt", 5}}, "`prompt` must be a text"},
        {"runs.send", {{"prompt", "Write a poem"}, {"options", {{"variantCount", "two"}}}},
         "`options.variantCount` must be a number"},
        {"runs.send", {{"prompt", "Write a poem"}, {"options", "fast"}}, "`options` must be an object"},
        {"runs.get", {{"runId", 7}}, "`runId` must be a text"},
        {"runs.cancel", {{"runId", ""}}, "`runId` must not be empty"},
        {"engine.run", {{"plan", 3}}, "`plan` must be an object"},
        {"engine.levels", Json::object(), "`plan` is required"},
        {"kv.get", {{"key", 1}}, "`key` must be a text"},
        {"storage.getRun", {{"id", true}}, "`id` must be a text or a number"},
        {"storage.pruneAuditEntries", {{"keep", "all"}}, "`keep` must be a number"},
        {"keys.set", {{"provider", "openai"}, {"key", 42}}, "`key` must be a text"},
        {"routing.set", {{"role", 1}, {"value", "gpt-5"}}, "`role` must be a text"},
        {"cost.estimateRun", {{"variantCount", 2.5}}, "`variantCount` must be a whole number"},
        {"customProviders.save", {{"provider", {{"id", "box"}, {"name", "Box"}, {"baseUrl", "https://x.test/v1"},
                                                {"requiresAuth", "no"}}}},
         "`provider.requiresAuth` must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + dumpJson(c.params));
        auto answer = harness.call(c.method, c.params);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, "bad_request");
        EXPECT_EQ(answer.error().message, c.message);
    }
}

TEST(CoreMethodParams, NoMethodAnswersWithTheJsonLibrarysWords)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("params-sweep"));
    // Every name a method reads, each given a value of a kind no method takes for it.
    Json wrong = Json::object();
    for (const char* key : {"text", "prompt", "runId", "id", "key", "value", "record", "bundle", "keep", "provider",
                            "role", "modelId", "familyId", "plan", "attachments", "pending", "mode", "count",
                            "compareBaseline", "currentYear", "options", "variantCount", "promptText", "enabled",
                            "spawnOptions", "resume", "scheduleId"})
        wrong[key] = Json{{"wrong", Json::array({1})}};
    for (const auto& name : harness.methodNames()) {
        for (const Json& params : {wrong, Json(42)}) {
            SCOPED_TRACE(name + " " + dumpJson(params));
            auto answer = harness.call(name, params);
            if (answer.has_value())
                continue;
            const std::string& message = answer.error().message;
            EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
            EXPECT_EQ(message.find("type must be"), std::string::npos) << message;
            EXPECT_EQ(message.find("Invalid parameters for"), std::string::npos) << message;
        }
    }
}

} // namespace
} // namespace zornes::runs
