// Runs that use the library, started through "runs.send" against the loopback
// fake provider: intent-bound skills and "@skill:" mentions reach the agents'
// prompts, a saved prompt is run again, and the insight ledger learns from a
// finished run and orders the next plan's postures by what won before.
#include "lifecycle_harness.hpp"

#include "core/library/insight_ledger.hpp"
#include "core/library/prompt_library.hpp"
#include "core/library/prompt_signature.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;

const std::string CODE_QUALITY =
    "Follow language-idiomatic conventions. Use meaningful names, break complex logic into focused functions, pin "
    "exact versions for critical dependencies, and add a docstring for every public function/class. Only comment WHY "
    "when non-obvious — never restate WHAT the code does.";
const std::string PERFORMANCE_OPENING = "Measure before optimizing";

/// Whether any request the fake received since `from` carries the text.
bool sentToTheModel(const fakes::FakeProvider& fake, const std::string& text, size_t from = 0)
{
    auto requests = fake.requests();
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].body.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> variantPrompts(const Json& stored)
{
    std::vector<std::string> prompts;
    for (const auto& artifact : stored.at("artifacts"))
        if (artifact.at("metadata").value("taskId", "").starts_with("task-variant-"))
            prompts.push_back(artifact.at("prompt"));
    return prompts;
}

TEST(LibraryRuns, SkillsOfTheDetectedIntentAndMentionedSkillsReachThePromptOfTheRun)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("skills"));
    const std::string request = "Write javascript code for a countdown timer";
    const std::string prompt = request + " @skill:skill-native-helper";
    auto analysis = harness.call("planning.analyzePrompt", Json{{"prompt", prompt}});
    ASSERT_TRUE(analysis.has_value());
    ASSERT_EQ(analysis->at("intent").at("mode"), "CODE");
    ASSERT_EQ(analysis->at("needsTool"), false);

    std::string runId = harness.send(prompt, Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    std::vector<std::string> prompts = variantPrompts(harness.stored(runId));
    ASSERT_EQ(prompts.size(), 2u);
    for (const auto& expanded : prompts) {
        EXPECT_NE(expanded.find("\n\nAdditional Instructions:\n" + CODE_QUALITY), std::string::npos) << expanded;
        // The muted helper skill came in through its mention; the muted CODE skill did not.
        EXPECT_NE(expanded.find("Answer plainly. Lead with the direct answer"), std::string::npos);
        EXPECT_EQ(expanded.find(PERFORMANCE_OPENING), std::string::npos);
    }
    EXPECT_TRUE(sentToTheModel(fake, "pin exact versions for critical dependencies"));

    // Switched on, the second CODE skill follows the first, in catalogue order.
    auto toggled = harness.call("skills.toggle", Json{{"id", "skill-omni-performance"}});
    ASSERT_TRUE(toggled.has_value());
    const size_t before = fake.requests().size();
    std::string second = harness.send(request, Json{{"variantCount", 2}});
    ASSERT_EQ(harness.waitForEnd(second), "complete");
    for (const auto& expanded : variantPrompts(harness.stored(second))) {
        size_t quality = expanded.find("Additional Instructions:\n" + CODE_QUALITY + "\n" + PERFORMANCE_OPENING);
        EXPECT_NE(quality, std::string::npos) << expanded;
    }
    EXPECT_TRUE(sentToTheModel(fake, PERFORMANCE_OPENING, before));

    // The mention pool lists every skill, muted ones too.
    auto pool = harness.call("mentions.pool");
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->at("skills").size(), 86u);
    EXPECT_EQ(pool->at("skills")[20].at("id"), "skill-native-philosopher");
}

TEST(LibraryRuns, ASavedPromptIsFoundUsedAndRunAgain)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("prompts"));
    auto saved = harness.call("prompts.save", Json{{"name", "Bakery taglines"},
                                                   {"prompt", "Write two taglines for a bakery"},
                                                   {"workflowMode", "create"}});
    ASSERT_TRUE(saved.has_value());
    auto found = harness.call("prompts.search", Json{{"query", " BAKERY "}});
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->at("templates").size(), 1u);
    const Json& entry = found->at("templates")[0];
    ASSERT_TRUE(harness.call("prompts.markUsed", Json{{"id", entry.at("id")}}).has_value());

    std::string runId = harness.send(entry.at("prompt"), Json{{"workflowMode", entry.at("workflowMode")}});
    ASSERT_EQ(harness.waitForEnd(runId), "complete");
    EXPECT_EQ(harness.stored(runId).at("run").at("prompt"), "Write two taglines for a bakery");
    auto listed = harness.call("prompts.list");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->at("templates")[0].at("useCount"), 1);
    // The library is stored in the kv table.
    auto again = harness.call("kv.get", Json{{"key", library::PROMPT_LIBRARY_KEY}});
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->get<std::string>().find("Bakery taglines"), std::string::npos);
}

Json seededRecord(int i, const std::string& prompt, Json roleStats)
{
    Json sig = Json::array();
    for (const auto& word : library::promptSignature(prompt))
        sig.push_back(word);
    return Json{{"id", "insight-seed-" + std::to_string(i)},
                {"timestamp", 1000 + i},
                {"runId", "seed-" + std::to_string(i)},
                {"mode", "create"},
                {"promptSig", sig},
                {"variantCount", 5},
                {"verifiedRate", 1},
                {"roleStats", std::move(roleStats)},
                {"modelStats", Json::object()}};
}

Json outcome(int wins, int passes, int total)
{
    return Json{{"wins", wins}, {"passes", passes}, {"total", total}};
}

std::vector<std::string> variantRoles(const Json& run)
{
    std::vector<std::string> roles;
    for (const auto& task : run.at("plan").at("tasks"))
        if (task.at("task_id").get<std::string>().starts_with("task-variant-"))
            roles.push_back(task.at("execution").at("agent_role"));
    return roles;
}

TEST(LibraryRuns, TheLedgerRecordsAFinishedRunAndBiasesThePosturesOfTheNextSimilarOne)
{
    fakes::FakeProvider fake;
    LifecycleHarness harness(fake, testing::testDataFolder("insights"));
    // One generation per run, so the ledger sees the planned variants only.
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"maxGenerations", 0}}).has_value());
    const std::string prompt = "Write five taglines for a neighbourhood bakery";

    // Without a bias, variants whose angle names no posture take the posture order from its start.
    std::string plain = harness.send(prompt, Json{{"variantCount", 5}});
    ASSERT_EQ(harness.waitForEnd(plain), "complete");
    Json plainRun = harness.stored(plain).at("run");
    EXPECT_FALSE(plainRun.at("plan").value("metadata", Json::object()).contains("insight"));
    std::vector<std::string> plainRoles = variantRoles(plainRun);
    ASSERT_EQ(plainRoles.size(), 5u);
    auto recorded = harness.call("insights.snapshot");
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(recorded->at("records").size(), 1u);
    const Json& record = recorded->at("records")[0];
    EXPECT_EQ(record.at("runId"), plain);
    EXPECT_EQ(record.at("mode"), "create");
    EXPECT_EQ(record.at("promptSig"), Json::array({"five", "taglines", "neighbourhood", "bakery"}));
    // Every variant is attributed to its role; reviewers the run spawned count too.
    std::vector<std::string> taskRoles;
    for (const auto& task : plainRun.at("plan").at("tasks"))
        taskRoles.push_back(task.at("execution").at("agent_role"));
    int64_t attributed = 0;
    for (const auto& [role, stats] : record.at("roleStats").items()) {
        EXPECT_NE(std::find(taskRoles.begin(), taskRoles.end(), role), taskRoles.end()) << role;
        attributed += stats.at("total").get<int64_t>();
    }
    for (const auto& role : plainRoles)
        EXPECT_TRUE(record.at("roleStats").contains(role)) << role;
    EXPECT_GE(attributed, 5);
    EXPECT_EQ(record.at("variantCount"), attributed);

    // Three similar runs; the ledger ranks Editor, Educator, Reviewer, Futurist, Rebel.
    Json records = Json::array({seededRecord(1, prompt,
                                             Json{{"Rebel", outcome(0, 1, 3)},
                                                  {"Futurist", outcome(0, 2, 3)},
                                                  {"Reviewer", outcome(1, 3, 3)},
                                                  {"Educator", outcome(2, 3, 3)},
                                                  {"Editor", outcome(3, 3, 3)}}),
                                seededRecord(2, prompt, Json::object()), seededRecord(3, prompt, Json::object())});
    ASSERT_TRUE(harness.call("kv.set", Json{{"key", library::INSIGHTS_KEY}, {"value", dumpJson(records)}}).has_value());
    auto bias = harness.call("insights.bias", Json{{"prompt", prompt}, {"mode", "create"}});
    ASSERT_TRUE(bias.has_value());
    ASSERT_TRUE(bias->is_object());
    EXPECT_EQ(bias->at("topRoles")[0].at("role"), "Editor");

    const size_t before = fake.requests().size();
    std::string biased = harness.send(prompt, Json{{"variantCount", 5}});
    ASSERT_EQ(harness.waitForEnd(biased), "complete");
    Json run = harness.stored(biased).at("run");
    const Json& insight = run.at("plan").at("metadata").at("insight");
    EXPECT_EQ(insight.at("runsConsidered"), 3);
    EXPECT_EQ(insight.at("topRoles").size(), 3u);
    EXPECT_EQ(insight.at("topRoles")[0].at("role"), "Editor");
    EXPECT_EQ(insight.at("note"), bias->at("note"));
    // The angles of variants 4 and 5 name no posture: they take the biased order at their index.
    std::vector<std::string> roles = variantRoles(run);
    ASSERT_EQ(roles.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 3),
              std::vector<std::string>(plainRoles.begin(), plainRoles.begin() + 3));
    EXPECT_EQ(roles[3], "Futurist");
    EXPECT_EQ(roles[4], "Rebel");
    EXPECT_NE(plainRoles[3], "Futurist");
    // The merger hears what worked before.
    EXPECT_TRUE(sentToTheModel(fake, "LEARNED CONTEXT", before));

    // The biased run is recorded after the seeded ones.
    auto after = harness.call("insights.snapshot");
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->at("records").size(), 4u);
    EXPECT_EQ(after->at("records")[3].at("runId"), biased);
    EXPECT_TRUE(after->at("records")[3].at("roleStats").contains("Futurist"));

    // With learning switched off the same prompt plans as if nothing had been learned.
    ASSERT_TRUE(harness.call("settings.zorne.patch", Json{{"insightBiasEnabled", false}}).has_value());
    std::string unbiased = harness.send(prompt, Json{{"variantCount", 5}});
    ASSERT_EQ(harness.waitForEnd(unbiased), "complete");
    Json offRun = harness.stored(unbiased).at("run");
    EXPECT_FALSE(offRun.at("plan").value("metadata", Json::object()).contains("insight"));
    EXPECT_EQ(variantRoles(offRun), plainRoles);
}

} // namespace
} // namespace zornes::runs
