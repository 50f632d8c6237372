// Runs over the real gateway and the loopback fake provider with the spawn
// decision engine installed: a failed verification grows a repair task that
// then passes, contradicting variants grow a conflict resolver, and a run
// evolves generations until plateau, time budget or the generation cap.

#include "core/evolution/zorne_spawn_decision_engine.hpp"

#include "core/engine/provider_fixture.hpp"
#include "rule_verifier.hpp"

#include <gtest/gtest.h>


namespace zornes::evolution {
namespace {

using engine::RunResult;
using engine::testing::ProviderFixture;
using engine::testing::answerTask;
using engine::testing::makePlan;
using engine::testing::replyInFormat;
using engine::testing::requestText;
using engine::testing::requestTitle;
using engine::testing::variants;
using fakes::RecordedRequest;
using testing::RuleVerdict;
using testing::RuleVerifier;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// The reviewers' bindings, as the dynamic-role table gives them.
std::optional<engine::AgentSpec> dynamicRole(const std::string& role)
{
    for (const char* name : {"Security Hawk", "Edge Case Prosecutor", "Conflict Resolver", "UX Auditor", "Schema Stabilizer"})
        if (role == name)
            return engine::AgentSpec{role, "google", "gemini-3-flash-preview", 4096};
    // A role outside the list has no binding, and the caller is told so by an empty optional.
    return std::nullopt;
}

/// A distinct word for child k of generation g, so that no child repeats a parent.
std::string childWord(int g, int k)
{
    static const char* words[] = {"amber", "birch", "cobalt", "dune", "ember", "fjord", "granite", "harbor", "indigo",
        "juniper", "kestrel", "lagoon", "meadow", "nectar", "onyx", "pumice", "quartz", "raven"};
    // k runs from 1 to 3, so a generation takes three neighbouring words: generation 2 uses
    // indexes 7, 8 and 9, generation 3 uses 10, 11 and 12. With 18 words, the same index comes
    // round again six generations later. Breeding more than three children per generation would
    // make neighbours overlap.
    return words[(g * 3 + k) % 18];
}

/// The breeder's children as the planner model writes them: "Bred idea <generation>.<k>".
fakes::ScriptedResponse answerBreeder(const RecordedRequest& request)
{
    const std::string text = requestText(request);
    const std::string marker = "BREEDING GENERATION: ";
    // The prompt must contain the marker, which is why the responders call isBreederRequest first.
    // stoi stops at the first character that is no digit, so the rest of the prompt after the
    // number does no harm.
    const int g = std::stoi(text.substr(text.find(marker) + marker.size()));
    Json children = Json::array();
    for (int k = 1; k <= 3; ++k)
        children.push_back(Json{{"angle", "Bred idea " + std::to_string(g) + "." + std::to_string(k)},
            {"mechanic", "Mechanic " + childWord(g, k)}, {"conceptDetail", "Crossed parents; mutation " + childWord(g + 7, k)}});
    // The array is wrapped in a code fence, so the run has to unwrap it before it can parse the
    // children.
    return replyInFormat(request, "```json\n" + children.dump() + "\n```");
}

// Recognises the breeder by a phrase of its prompt. If that wording changes, its requests fall
// through to answerTask, and the cancellation test would no longer notice a breeder call.
bool isBreederRequest(const RecordedRequest& request)
{
    return contains(requestText(request), "You are a zorne BREEDER");
}

// Ties the provider fixture, a rule-based verifier and the spawn engine into one run. The fixture
// holds pointers to the other two members and the spawn engine's callback captures this, so an
// object must stay where it was built. Tests construct it, patch f.settings, then call f.run.
struct EvolutionRun {
    explicit EvolutionRun(ProviderFixture::Responder responder, RuleVerifier::Rule rule)
        : f(std::move(responder)), verifier(std::move(rule))
    {
        f.verifier = &verifier;
        f.spawnEngine = &spawner;
        f.roles = dynamicRole;
    }

    // Spawned tasks get their ids during the run, so tests find them by title in the plan that
    // comes back. The first match wins; an empty string means no such task, which callers assert
    // against.
    std::string taskIdTitled(const RunResult& result, const std::string& title) const
    {
        for (const auto& task : result.plan.tasks)
            if (task->title == title)
                return task->task_id;
        return {};
    }

    ProviderFixture f;
    RuleVerifier verifier;
    // The callback takes a snapshot when it is called, so a patch made after construction still
    // reaches the spawn engine. f is declared first and therefore destroyed last, after the engine
    // that reads its settings.
    ZorneSpawnDecisionEngine spawner{OffspringDeps{[this] { return f.settings.snapshot(); }, {}}};
};

TEST(EvolutionRun, AFailedVerificationSpawnsARepairTaskThatThenPasses)
{
    // The responder captures this string by reference, so it is declared before run and outlives
    // it.
    const std::string findings = R"({"findings":[{"title":"Claim without a source","severity":"high"}]})";
    EvolutionRun run(
        [&](const RecordedRequest& request) {
            if (isBreederRequest(request))
                return answerBreeder(request);
            const std::string title = requestTitle(request);
            if (title == "task-variant-001")
                return replyInFormat(request, "Bridges last forever, as an invented citation shows.");
            if (title == "Security Review" || title == "Edge Case Analysis")
                return replyInFormat(request, findings);
            return answerTask(request);
        },
        [](const engine::Artifact& artifact) {
            // The verdict depends on the content, not on the task: variant 001 fails for its
            // phrase and asks for a security review. The review's own findings do not contain the
            // phrase, so they can pass.
            if (contains(artifact.content, "invented citation"))
                return RuleVerdict{"fail", "cites a source that does not exist", {"security_review"}};
            if (artifact.kind == "findings" && !contains(artifact.content, "\"findings\""))
                return RuleVerdict{"fail", "no findings"};
            return RuleVerdict{"pass", ""};
        });
    // The cap counts generations bred after the first, so 1 still allows a generation 2, and that
    // is when the repair is graded.
    ASSERT_TRUE(run.f.settings.patch(Json{{"maxGenerations", 1}}));
    RunResult result = run.f.run(makePlan(variants(2), "gemini-3.5-flash"));

    const std::string hawk = run.taskIdTitled(result, "Security Review");
    ASSERT_FALSE(hawk.empty());
    EXPECT_EQ(run.f.status(result, hawk), "done");
    // It read the merged document with the failing variant in it.
    auto hawkRequests = run.f.requestsFor("Security Review");
    ASSERT_FALSE(hawkRequests.empty());
    EXPECT_TRUE(contains(requestText(hawkRequests.front()), "# Zorne Merged Output"));
    EXPECT_TRUE(contains(requestText(hawkRequests.front()), "invented citation"));
    // Graded with the next generation, it passes.
    const engine::Artifact* review = result.blackboard.get(hawk);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->meta("fitness")["status"], "pass");
    EXPECT_EQ(review->meta("generation"), 2);

    // The first repair: the hawk for the invented citation, then the prosecutor for a critical issue.
    const Json telemetry = toJson(result.telemetry);
    // dynamic_spawns also records bred children, so repairs are picked out by the "-fr-" in their
    // spawn id.
    std::vector<Json> repairs;
    for (const auto& spawn : telemetry["dynamic_spawns"])
        if (contains(spawn["spawn_id"].get<std::string>(), "-fr-"))
            repairs.push_back(spawn);
    // More repairs may follow, so just the first two and their order are checked. The assert also
    // guards the indexing below.
    ASSERT_GE(repairs.size(), 2u);
    EXPECT_EQ(repairs[0]["reason"], "missing_expertise_security");
    EXPECT_EQ(repairs[0]["role"], "Security Hawk");
    EXPECT_EQ(repairs[0]["task_id"], hawk);
    EXPECT_TRUE(repairs[0]["spawn_id"].get<std::string>().ends_with("-fr-0"));
    EXPECT_EQ(repairs[1]["reason"], "high_uncertainty");
    EXPECT_EQ(repairs[1]["role"], "Edge Case Prosecutor");
    // The prosecutor's spawn records an empty dependency list, so it waits for no other task.
    EXPECT_EQ(repairs[1]["depends_on"], Json::array());
}

// The two variants differ by the single word "not", which is enough to be reported as a negation.
// The verifier passes everything, so the resolver comes from the contradiction and not from a
// failed verification.
TEST(EvolutionRun, ContradictingVariantsSpawnAConflictResolver)
{
    EvolutionRun run(
        [](const RecordedRequest& request) {
            const std::string title = requestTitle(request);
            if (title == "task-variant-001")
                return replyInFormat(request, "The cache is enabled by default in every release build.");
            if (title == "task-variant-002")
                return replyInFormat(request, "The cache is not enabled by default in every release build.");
            return answerTask(request);
        },
        [](const engine::Artifact&) { return RuleVerdict{"pass", ""}; });
    // With no generations to breed and no bracket merge, the resolver is the one kind of growth
    // this test has to look for.
    ASSERT_TRUE(run.f.settings.patch(Json{{"maxGenerations", 0}, {"bracketMergeEnabled", false}}));
    RunResult result = run.f.run(makePlan(variants(2), "gemini-3.5-flash"));

    const std::string resolver = run.taskIdTitled(result, "Conflict Resolution");
    ASSERT_FALSE(resolver.empty());
    EXPECT_EQ(run.f.status(result, resolver), "done");
    // The lookup result is dereferenced twice, once for the found entry and once for the shared
    // task in it. The id was taken from this same plan, so the entry exists, and the reference is
    // good as long as result lives.
    const engine::TaskSpec& task = **result.plan.findTask(resolver);
    EXPECT_EQ(task.execution.agent_role, "Conflict Resolver");
    // Depending on both variants makes the resolver wait until the two sides it must reconcile are
    // there.
    EXPECT_EQ(task.depends_on, (std::vector<std::string>{"task-variant-001", "task-variant-002"}));
    // Just the start of the description is compared, up to the sign between the two quotes, so the
    // text after it can change freely.
    EXPECT_TRUE(task.description.starts_with("Detected 1 semantic contradiction(s) across variants: (1) [negation] "
                                             "\"The cache is enabled by default in every release build.\" ⟂ "));
    // The resolver saw both sides, and its answer joined the rebuilt merged document.
    const std::string prompt = requestText(run.f.requestsFor("Conflict Resolution").at(0));
    EXPECT_TRUE(contains(prompt, "The cache is not enabled by default"));
    EXPECT_TRUE(contains(prompt, "The cache is enabled by default"));
    // The merged document heads a section with the id of the task it came from, so the generated
    // id must appear here. The next check looks for the answer itself.
    EXPECT_TRUE(contains(result.blackboard.get("__merge__")->content, "## Content from " + resolver));
    EXPECT_TRUE(contains(result.blackboard.get("__merge__")->content, "Output of Conflict Resolution."));
}

TEST(EvolutionRun, GenerationsEvolveUntilPlateauTimeBudgetOrTheGenerationCap)
{
    struct Case {
        const char* name;
        int64_t maxGenerations;
        bool allVariantsPass;
        bool deadline;
        std::string generations;
        std::string reason;
    };
    // A score is the share of passing artifacts so far, to two decimals. One of three variants
    // passes, 1/3 = 0.33; three passing children make it 4/6 = 0.67, three more 7/9 = 0.78. If all
    // variants pass, generation 2 cannot improve on 1, so the run stops at a plateau although the
    // cap is 3. A cap of 2 gives three entries, since the first generation is not bred.
    const std::vector<Case> cases = {
        {"plateau", 3, true, false, R"([{"generation":1,"score":1},{"generation":2,"score":1}])", "plateau"},
        {"time budget", 3, false, true, R"([{"generation":1,"score":0.33},{"generation":2,"score":0.67}])", "time_budget"},
        {"generation cap", 2, false, false,
            R"([{"generation":1,"score":0.33},{"generation":2,"score":0.67},{"generation":3,"score":0.78}])", "budget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvolutionRun run(
            [](const RecordedRequest& request) { return isBreederRequest(request) ? answerBreeder(request) : answerTask(request); },
            [&](const engine::Artifact& artifact) {
                // Bred children pass by the "Gen " in their content, so the score rises with each
                // generation unless it already stands at 1.
                const bool pass = c.allVariantsPass || contains(artifact.content, "Gen ")
                    || artifact.task_id == "task-variant-001";
                return pass ? RuleVerdict{"pass", ""} : RuleVerdict{"fail", "too thin"};
            });
        ASSERT_TRUE(run.f.settings.patch(Json{{"maxGenerations", c.maxGenerations}}));
        engine::Plan plan = makePlan(variants(3), "gemini-3.5-flash");
        if (c.deadline) {
            plan.constraints.max_time_ms = 60000;
            // The wall clock runs out while generation 2 is graded.
            run.verifier.onVerify = [&run](const engine::Plan& graded) {
                // The clock moves once per matching task, but a single step of 120000 ms already
                // exceeds the 60000 ms allowed. Generation 2 is still scored; generation 3 is not
                // started, though the cap would permit it.
                for (const auto& task : graded.tasks)
                    if (task->title.starts_with("Gen 2"))
                        run.f.clock.now += 120000;
            };
        }
        RunResult result = run.f.run(std::move(plan));

        Json telemetry = toJson(result.telemetry);
        // The comparison is on the dumped text, so key order and the rounding of the scores are
        // checked too.
        EXPECT_EQ(telemetry["generations"].dump(), c.generations);
        EXPECT_EQ(telemetry["evolution_stopped_reason"], c.reason);
        // The bred children ran with their briefs.
        auto child = run.f.requestsFor("Gen 2 — Bred idea 2.1");
        // Exactly one request means the child was sent once, with no retry and no duplicate.
        ASSERT_EQ(child.size(), 1u);
        EXPECT_TRUE(contains(requestText(child[0]), "GENERATION 2 OFFSPRING — Bred idea 2.1"));
        // childWord(2, 1) is index 7, "harbor", the word answerBreeder put in that child's
        // mechanic.
        EXPECT_TRUE(contains(requestText(child[0]), "Dominant mechanic: Mechanic " + childWord(2, 1)));
        size_t offspring = 0;
        for (const auto& spawn : telemetry["dynamic_spawns"])
            offspring += spawn["reason"] == "generation_complete";
        // Each generation after the first adds three children: two generations give 3 spawns,
        // three give 6. Repair spawns carry other reasons and are not counted.
        EXPECT_EQ(offspring, 3 * (result.telemetry.generations.size() - 1));
    }
}

TEST(EvolutionRun, ACancelledRunBreedsNoFurtherGeneration)
{
    // One variant of three passes, as in the generation cap case above, where the run goes on to
    // breed. With a cap of 3, what stops it here is the cancellation.
    EvolutionRun run(
        [](const RecordedRequest& request) { return isBreederRequest(request) ? answerBreeder(request) : answerTask(request); },
        [](const engine::Artifact& artifact) {
            return artifact.task_id == "task-variant-001" ? RuleVerdict{"pass", ""} : RuleVerdict{"fail", "too thin"};
        });
    ASSERT_TRUE(run.f.settings.patch(Json{{"maxGenerations", 3}}));
    auto cancel = CancelSource::create();
    // The user cancels while the first generation is graded.
    run.verifier.onVerify = [&](const engine::Plan&) { cancel->cancel(); };
    engine::RunOptions options;
    options.signal = cancel;
    // A cancelled run may end by throwing or by returning a result, and both are accepted. If it
    // returns, the stop must not be reported as a plateau.
    try {
        RunResult result = run.f.run(makePlan(variants(3), "gemini-3.5-flash"), options);
        EXPECT_NE(toJson(result.telemetry)["evolution_stopped_reason"], "plateau");
    } catch (const std::exception&) {
    }
    // The fake provider's record is checked outside the try block, so it counts for either ending:
    // no breeder was asked and no second-generation child was sent.
    for (const auto& request : run.f.fake.requests())
        EXPECT_FALSE(isBreederRequest(request));
    EXPECT_TRUE(run.f.requestsFor("Gen 2 — Bred idea 2.1").empty());
}

} // namespace
} // namespace zornes::evolution
