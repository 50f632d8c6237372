// A resumed run whose stored artifacts carry fields of the wrong type (a
// number where a text belongs, an object where a list belongs, a text where a
// number or a flag belongs, a null title) still runs its tasks and produces
// the merged document: such fields read as not set.
#include "engine_fixture.hpp"

#include "core/engine/agent_prompts.hpp"
#include "core/engine/zorne_merger.hpp"

#include <gtest/gtest.h>

namespace zornes::engine::testing {
namespace {

/// An artifact as a damaged store or a careless model could leave it.
Artifact oddArtifact(const std::string& taskId)
{
    Artifact artifact{"art-" + taskId, taskId, "markdown", "Stored work of " + taskId + ".", std::nullopt, 1};
    artifact.metadata = Json{
        {"fitness", {{"status", 5}, {"reason", Json::array({"x"})},
                     {"evidence", {{"label", "evidence-verified"}, {"score", "high"}, {"supported", Json::object()},
                                   {"claims", nullptr}, {"hallucinatedCitations", "two"}}}}},
        {"judge", {{"isWinner", "yes"}, {"rank", "first"}}},
        {"mergerFanIn", "many"},
        {"bracketNode", 1},
    };
    return artifact;
}

TEST(OddRecords, AResumedRunWithWrongTypedStoredFieldsRunsItsMergerAndMerges)
{
    EngineFixture f;
    Plan plan = makePlan({{"a"}, {"b"}, {"c", {"a", "b"}, {"a", "b"}}, {"d"}});
    ResumeState resume;
    resume.taskStates = {{"a", TaskState{TaskStatus::Done, 1, "Researcher", {}}},
                         {"b", TaskState{TaskStatus::Done, 1, "Researcher", {}}}};
    resume.blackboard.set("a", oddArtifact("a"));
    resume.blackboard.set("b", oddArtifact("b"));
    Artifact sources{"forage-alloc-d", "d", "json",
                     dumpJson(Json::array({Json{{"label", 1}, {"title", nullptr}, {"url", Json::object()}, {"excerpt", 7}}})),
                     std::nullopt, 1};
    resume.blackboard.set("forage:alloc:d", sources);
    RunOptions options;
    options.resume = resume;
    RunResult result = f.run(std::move(plan), std::move(options), {false, 0});

    EXPECT_EQ(f.status(result, "c"), "done");
    EXPECT_EQ(f.status(result, "d"), "done");
    ASSERT_EQ(f.gateway.calls().size(), 2u) << "the merger and the task with stored sources run";
    bool mergerSawTheNote = false;
    for (const auto& call : f.gateway.calls())
        mergerSawTheNote = mergerSawTheNote || (call.prompt.find("Stored work of a.") != std::string::npos &&
                                                call.prompt.find("⟦evidence: unverified") != std::string::npos);
    EXPECT_TRUE(mergerSawTheNote);
    ASSERT_NE(result.blackboard.get("__merge__"), nullptr);
    EXPECT_TRUE(result.finalArtifact.starts_with("# Zorne Merged Output")) << result.finalArtifact;
}

TEST(OddRecords, ReadersOfStoredMetadataFallBackToTheirDefaults)
{
    Artifact artifact = oddArtifact("a");
    auto note = evidenceNote(artifact);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "⟦evidence: unverified · 0% evidence support · 0/0 claims supported⟧");
    const std::string document = mergedDocument({&artifact});
    EXPECT_NE(document.find("Stored work of a."), std::string::npos);
}

} // namespace
} // namespace zornes::engine::testing
