// The verifier: issues from a graded population, the string path over the
// merged document, the adapter the run driver calls, and the dynamic roles.
#include "core/fitness/dynamic_roles.hpp"
#include "core/fitness/zorne_verifier.hpp"
#include "core/foundation/logger.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::fitness {
namespace {

engine::Artifact verifiedArtifact(std::string taskId, std::string kind, std::string content)
{
    engine::Artifact a;
    a.id = "art-" + taskId;
    a.task_id = std::move(taskId);
    a.kind = std::move(kind);
    a.content = std::move(content);
    return a;
}

const std::string PROSE = "A paragraph long enough to clear the structural floor of forty.";

TEST(ZorneVerifier, FailuresAndSkipsBecomeIssuesOfTheirSeverity)
{
    ZorneVerifier verifier({});
    auto result = fakes::runAsync([&](auto) {
        return verifier.verifyArtifacts(
            {verifiedArtifact("a", "markdown", PROSE), verifiedArtifact("b", "markdown", "short"), verifiedArtifact("c", "json", "[]")}, {});
    });
    EXPECT_FALSE(result.passesVerification);
    ASSERT_TRUE(result.fitness);
    ASSERT_EQ(result.issues.size(), 2u);
    EXPECT_EQ(toJson(result.issues[0]).dump(),
        R"({"type":"fitness_failure","severity":"high","description":"structuralFitness (markdown from b): Content is suspiciously short (5 chars, floor 40)."})");
    EXPECT_EQ(toJson(result.issues[1]).dump(),
        R"({"type":"unverifiable","severity":"low","description":"jsonFitness (json from c): JSON parses, but no schema_id declared — schema dimension skipped."})");

    auto skips = fakes::runAsync([&](auto) { return verifier.verifyArtifacts({verifiedArtifact("c", "json", "[]")}, {}); });
    EXPECT_TRUE(skips.passesVerification);
    ASSERT_EQ(skips.issues.size(), 1u);
    EXPECT_EQ(skips.issues[0].severity, "low");
}

TEST(ZorneVerifier, VerdictToIssueTable)
{
    struct Case {
        Json verdict;
        std::string issue;
    };
    const std::vector<Case> cases = {
        {Json{{"status", "pass"}, {"evaluator", "jsonFitness"}, {"detail", "ok"}, {"task_id", "t"}}, ""},
        {Json{{"status", "fail"}, {"evaluator", "findingsFitness"}, {"reason", "bad"},
             {"suggested_follow_ups", {"security_review"}}, {"task_id", "t3"}, {"kind", "findings"}},
            R"({"type":"security_gap","severity":"critical","description":"findingsFitness (findings from t3): bad","suggested_follow_ups":["security_review"]})"},
        {Json{{"status", "fail"}, {"evaluator", "codeFitness"}, {"reason", "boom"}, {"suggested_follow_ups", {"edge_case_review"}},
             {"task_id", "t4"}},
            R"({"type":"fitness_failure","severity":"high","description":"codeFitness (artifact from t4): boom","suggested_follow_ups":["edge_case_review"]})"},
        {Json{{"status", "skip"}, {"evaluator", "registry"}, {"reason", "none"}},
            R"({"type":"unverifiable","severity":"low","description":"registry: none"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict.dump());
        auto issue = verdictToIssue(c.verdict);
        EXPECT_EQ(issue ? toJson(*issue).dump() : "", c.issue);
    }
}

TEST(ZorneVerifier, TheStringPathChecksTheMergedDocument)
{
    std::vector<std::string> lines;
    auto previous = log::setSink([&](const log::LogLine& line) { lines.push_back(line.message); });
    ZorneVerifier verifier({});
    std::string text = "Our security review names every audit step we ran on the bridge design, with owners.";
    ASSERT_LT(text.size(), 100u);
    auto shortOne = verifier.verifyText(text);
    ASSERT_EQ(shortOne.issues.size(), 1u);
    EXPECT_EQ(shortOne.issues[0].severity, "medium");
    EXPECT_TRUE(shortOne.passesVerification);
    EXPECT_FALSE(shortOne.fitness);
    auto placeholder = verifier.verifyText(text + " placeholder");
    EXPECT_FALSE(placeholder.passesVerification);
    EXPECT_EQ(placeholder.issues.back().type, "incomplete_work");
    auto noAudit = verifier.verifyText(std::string(120, 'x') + " Security");
    ASSERT_EQ(noAudit.issues.size(), 1u);
    EXPECT_EQ(toJson(noAudit.issues[0]).dump(),
        R"({"type":"security_gap","severity":"critical","description":"Security mentions found without audit trails.","suggested_follow_ups":["security_review"]})");
    log::setSink(previous);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Verifying merged content (legacy string path)"), 3);
}

TEST(ZorneVerifier, TheRunDriversSeamGradesTheKeysAndScoresThePopulation)
{
    engine::Blackboard blackboard;
    blackboard.set("a", verifiedArtifact("a", "markdown", PROSE));
    blackboard.set("b", verifiedArtifact("b", "markdown", "short"));
    blackboard.set("c", verifiedArtifact("c", "findings", "Claims without sources."));
    engine::Artifact stamped = verifiedArtifact("d", "markdown", PROSE + " More.");
    stamped.mutableMetadata()["fitness"] = Json{{"status", "fail"}, {"evaluator", "structuralFitness"}, {"reason", "kept"},
        {"_contentHash", contentHash(stamped)}};
    blackboard.set("d", stamped);
    engine::Plan plan;
    engine::FitnessGenerate none;
    ZorneVerifier verifier({});
    const std::vector<std::string> keys = {"a", "b", "c", "d", "missing"};
    auto outcome = fakes::runAsync([&](auto) { return verifier.verify(keys, plan, blackboard, nullptr, none); });
    EXPECT_TRUE(outcome.graded);
    EXPECT_FALSE(outcome.passesVerification);
    EXPECT_EQ(outcome.counts.pass, 1);
    EXPECT_EQ(outcome.counts.fail, 2);
    EXPECT_EQ(outcome.counts.skip, 1);
    // The reused verdict of unchanged content, refreshed with the artifact's ids.
    ASSERT_EQ(outcome.verdictsByTask.size(), 4u);
    EXPECT_EQ(outcome.verdictsByTask[3].second["reason"], "kept");
    EXPECT_EQ(outcome.verdictsByTask[3].second["artifact_id"], "art-d");
    EXPECT_NEAR(outcome.score, 1.0 / 3, 1e-9);
    EXPECT_EQ(outcome.issues.size(), 3u);
    EXPECT_TRUE(outcome.summaryLine.starts_with("Fitness: 1 pass · 2 fail · 1 skip (33% verified)"));

    const std::string merged = "placeholder";
    auto legacy = fakes::runAsync([&](auto) { return verifier.legacyCheck(merged, nullptr); });
    EXPECT_FALSE(legacy.graded);
    EXPECT_FALSE(legacy.passesVerification);
    EXPECT_EQ(legacy.issues.size(), 2u);
}

TEST(DynamicRoles, SpecsAndDefinitionsByRoleName)
{
    auto hawk = getAgentSpec("Security Hawk");
    ASSERT_TRUE(hawk);
    EXPECT_EQ(*hawk, (engine::AgentSpec{"Security Hawk", "google", "gemini-3-flash-preview", 4096}));
    EXPECT_FALSE(getAgentSpec("Researcher"));
    auto stabilizer = getDefinition("Schema Stabilizer");
    ASSERT_TRUE(stabilizer);
    EXPECT_EQ(stabilizer->spec.max_tokens_per_call, 2048);
    EXPECT_EQ(stabilizer->defaultOutputSchemaId, "standard.schema.fix.v1");
    EXPECT_EQ(stabilizer->defaultOutputKind, "json");
    EXPECT_EQ(stabilizer->triggers, (std::vector<std::string>{"task_failed_twice", "missing_expertise_schema"}));
    EXPECT_EQ(getDefinition("Conflict Resolver")->defaultOutputKind, "markdown");
    EXPECT_EQ(DYNAMIC_ROLES().size(), 6u);
}

} // namespace
} // namespace zornes::fitness
