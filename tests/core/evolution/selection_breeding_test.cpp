// Selection and breeding: parents from the verdicts, the generation score and
// plateau, trait parsing, the breeder with and without a model, offspring
// de-duplication and the offspring requests.

#include "core/engine/generation_score.hpp"
#include "core/evolution/offspring.hpp"
#include "core/evolution/parent_selection.hpp"
#include "core/evolution/zorne_breeder.hpp"
#include "core/evolution/zorne_spawn_decision_engine.hpp"
#include "core/foundation/memory_key_value_store.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::evolution {
namespace {

namespace asio = boost::asio;
using engine::Plan;

// Builds a verdict in the shape the selection code reads: a pass explains itself under detail, a
// fail or skip under reason. Null evidence is left out entirely, so a case without it exercises
// the missing key and not a null value.
Json verdict(const std::string& status, const std::string& kind, Json evidence = nullptr)
{
    Json v{{"status", status}, {"evaluator", "structuralFitness"}, {"kind", kind}};
    if (status == "pass")
        v["detail"] = "Structural floor cleared";
    else
        v["reason"] = "too short";
    if (!evidence.is_null())
        v["evidence"] = evidence;
    return v;
}

std::vector<std::string> taskIds(const std::vector<EliteEntry>& elites)
{
    std::vector<std::string> ids;
    for (const auto& e : elites)
        ids.push_back(e.taskId);
    return ids;
}

TEST(ParentSelection, TheDominantKindsStrongestPassesComeFirst)
{
    Plan plan;
    struct Case {
        const char* name;
        VerdictMap verdicts;
        int64_t k;
        std::vector<std::string> expected;
    };
    // One kind is picked first and the ranking happens within it: with three markdown and two html
    // passes, no html id appears. On a 2 to 2 tie html comes first alphabetically, and the result
    // is two ids although k is 3, not filled up from the other kind. Within a kind, length 6000
    // beats 2500, a 600-character output beats a 2-character one, and equal strength falls back to
    // the task id. A findings pass needs the evidence-verified label to take part.
    const std::vector<Case> cases = {
        {"three markdown outnumber two html",
            {{"h1", verdict("pass", "html")}, {"m1", verdict("pass", "markdown")}, {"h2", verdict("pass", "html")},
                {"m2", verdict("pass", "markdown")}, {"m3", verdict("pass", "markdown")}},
            3, {"m1", "m2", "m3"}},
        {"two of each: html sorts first",
            {{"m1", verdict("pass", "markdown")}, {"h1", verdict("pass", "html")}, {"m2", verdict("pass", "markdown")},
                {"h2", verdict("pass", "html")}},
            3, {"h1", "h2"}},
        {"the longer evidence ranks first",
            {{"a", verdict("pass", "markdown", Json{{"length", 2500}})}, {"b", verdict("pass", "markdown", Json{{"length", 6000}})}},
            3, {"b", "a"}},
        {"equal strength by task id",
            {{"b", verdict("pass", "markdown", Json{{"length", 900}})}, {"a", verdict("pass", "markdown", Json{{"length", 900}})}},
            3, {"a", "b"}},
        {"a pass before a skip, failures and the merge left out",
            {{"s", verdict("skip", "markdown")}, {"f", verdict("fail", "markdown")}, {"__merge__", verdict("pass", "markdown")},
                {"p", verdict("pass", "markdown")}},
            3, {"p", "s"}},
        {"tool output strength, cut to k",
            {{"a", verdict("pass", "code", Json{{"output", "ok"}})}, {"b", verdict("pass", "code", Json{{"output", std::string(600, 'x')}})}},
            1, {"b"}},
        {"k below one still gives one", {{"a", verdict("pass", "markdown")}, {"b", verdict("pass", "markdown")}}, 0, {"a"}},
        {"unverified findings are no candidates",
            {{"x", verdict("pass", "findings")}, {"y", verdict("pass", "findings", Json{{"label", "evidence-verified"}})}}, 3,
            {"y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taskIds(selectElites(c.verdicts, plan, c.k)), c.expected);
    }
}

TEST(ParentSelection, GenerationScoreAndPlateau)
{
    struct Case {
        const char* name;
        VerdictMap verdicts;
        double expected;
    };
    // One pass and one failure give 1/2. Skips alone and an empty map give the neutral 0.5, so a
    // run that could not be graded ranks above one that failed throughout. The two "ignored" cases
    // each hold a failure that would pull the score from 1 down to 0.5 if it counted.
    const std::vector<Case> cases = {
        {"skips only", {{"a", verdict("skip", "markdown")}, {"b", verdict("skip", "markdown")}}, 0.5},
        {"failures only", {{"a", verdict("fail", "markdown")}, {"b", verdict("fail", "markdown")}}, 0},
        {"one pass, one fail", {{"a", verdict("pass", "markdown")}, {"b", verdict("fail", "markdown")}}, 0.5},
        {"unverified findings ignored", {{"a", verdict("pass", "markdown")}, {"b", verdict("fail", "findings")}}, 1},
        {"the merged document ignored", {{"a", verdict("pass", "markdown")}, {"system-merge", verdict("fail", "markdown")}}, 1},
        {"nothing", {}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(engine::generationScore(c.verdicts), c.expected);
    }
    // A gain of 0.01 is not yet an improvement and a gain of 0.10 is, so tiny changes count as a
    // plateau. The margin lies between the two; these checks don't fix it more closely.
    EXPECT_FALSE(engine::improvedOver(0.51, 0.50));
    EXPECT_TRUE(engine::improvedOver(0.60, 0.50));
    EXPECT_FALSE(engine::improvedOver(0.50, 0.75));
}

TEST(Breeder, TraitsAreParsedFromTheTitleAndTheBrief)
{
    // The title loses its numbering up to the dash, and the rest becomes the angle. In the brief,
    // labelled lines are read with surrounding blanks cut. The blank Dominant mechanic is passed
    // over for the filled one after it, while of two filled Audience lines the first wins.
    VariantAngle t = parseTraits("Variant 3 — Tonearm choreographs the page",
        "VARIANT 3 OF 4 — Tonearm\n\n  Concept: A record player drives the layout \nDominant mechanic: \n"
        "Dominant mechanic: Needle drop\nAudience: Vinyl collectors\nAudience: Everyone");
    EXPECT_EQ(t.angle, "Tonearm choreographs the page");
    EXPECT_EQ(t.conceptDetail, "A record player drives the layout");
    EXPECT_EQ(t.mechanic, "Needle drop");
    EXPECT_EQ(t.audience, "Vinyl collectors");
    // Without a numbering prefix the whole trimmed title is the angle. In the next line a plain
    // hyphen with no blanks around it also ends the prefix.
    EXPECT_EQ(parseTraits("  A plain headline ", "").angle, "A plain headline");
    EXPECT_EQ(parseTraits("Gen 2-Hyphenated idea", "").angle, "Hyphenated idea");
}

TEST(Breeder, WithoutAModelChildrenAreTheDeterministicCrossover)
{
    VariantAngle a;
    a.angle = "Tonearm choreographs the page";
    a.constraint = "no images";
    VariantAngle b;
    b.angle = "Paper cut";
    b.mechanic = "Folding panels";
    b.interactionModel = "Scroll";
    // Traits reach the breeder as text, so the constraint, mechanic and interaction model have to
    // be spelled as labelled lines that parseTraits understands.
    std::vector<ParentBrief> parents = {{"ta", "Variant 1 — " + a.angle, "Hard constraint: no images", "html", "passed x"},
        {"tb", "Variant 2 — Paper cut", "Dominant mechanic: Folding panels\nInteraction model: Scroll", "html", "passed y"}};
    BreedOptions options;
    options.userPrompt = "A page about records";
    options.generationSize = 3;
    options.generation = 2;
    // The options carry no generate callback, which selects the crossover path and makes the exact
    // strings below repeatable.
    auto children = fakes::runAsync([&](auto) { return breedGeneration(parents, options); });
    ASSERT_EQ(children.size(), 3u);
    // The first child takes parent A's angle and, from sibling B, the mechanic and interaction
    // model that A lacks. A's own constraint is kept and extended by a twist; the second child
    // gets a different twist on the same constraint.
    EXPECT_EQ(children[0].angle, "Gen 2 offspring 1 — Tonearm choreographs the page × Folding panels");
    EXPECT_EQ(children[0].mechanic, "Folding panels");
    EXPECT_EQ(children[0].interactionModel, "Scroll");
    EXPECT_EQ(children[0].constraint, "no images and do it with strictly less than the parents used");
    EXPECT_EQ(children[0].conceptDetail,
        "Cross the winning idea (\"Tonearm choreographs the page\") with Folding panels from a sibling winner. "
        "Forced mutation: Invert the parents' core assumption and design around the opposite.");
    // Child 2: parent B, sibling A (no mechanic): B's own; A's constraint through the sibling.
    EXPECT_EQ(children[1].angle, "Gen 2 offspring 2 — Paper cut × Folding panels");
    EXPECT_EQ(children[1].constraint, "no images with zero decorative elements that do not also function");

    // Convergent breeding uses another forced mutation for the same position: the first child is
    // told to tighten its prose and no longer to invert the parents' core assumption.
    options.convergent = true;
    auto refined = fakes::runAsync([&](auto) { return breedGeneration(parents, options); });
    EXPECT_TRUE(refined[0].conceptDetail.ends_with(
        "Forced mutation: Tighten every paragraph: cut filler words while preserving the author's voice exactly."));

    // No parents: one empty parent, the proven approach, the twist without its "and ".
    auto orphans = deterministicCrossover({}, 1, 3, false);
    EXPECT_EQ(orphans[0].angle, "Gen 3 offspring 1 — the proven approach × the proven approach");
    EXPECT_EQ(orphans[0].constraint, "do it with strictly less than the parents used");
}

TEST(Breeder, TheModelsFieldsOverrideTheCrossoverAndFailuresFallBack)
{
    std::vector<ParentBrief> parents = {{"ta", "Variant 1 — Tonearm", "Audience: DJs", "markdown", "passed structuralFitness"}};
    std::vector<std::string> prompts;
    std::vector<engine::FitnessCallOptions> calls;
    std::string reply;
    bool fail = false;
    // Prompt and options are recorded before the reply or the throw, so a failing call is recorded
    // too. As a coroutine this throws when awaited, not when called, and it refers to the locals
    // above, which have to outlive each run.
    engine::FitnessGenerate generate = [&](std::string prompt, engine::FitnessCallOptions options) -> asio::awaitable<engine::FitnessReply> {
        prompts.push_back(prompt);
        calls.push_back(options);
        if (fail)
            throw std::runtime_error("quota");
        co_return engine::FitnessReply{reply, "m", "google"};
    };
    BreedOptions options;
    options.userPrompt = "Write about records";
    options.generationSize = 2;
    options.generation = 2;
    options.generate = &generate;
    options.steeringDirective = "Keep it short";
    // One object for two children, wrapped in prose and a code fence. Its fields test three rules:
    // a padded text is trimmed, a blank one is ignored, and a number is not taken as text. Child 2
    // has no object and comes whole from the crossover.
    reply = "Here:\n```json\n[{\"angle\": \"  Needle drop  \", \"mechanic\": \"   \", \"audience\": 7}]\n```";
    auto children = fakes::runAsync([&](auto) { return breedGeneration(parents, options); });
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].angle, "Needle drop");
    EXPECT_EQ(children[0].audience, "DJs"); // not a text: the crossover's
    EXPECT_EQ(children[1].angle, "Gen 2 offspring 2 — Tonearm × the proven approach");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mode, gateway::AppMode::ARCHITECT);
    EXPECT_EQ(calls[0].maxOutputTokens, 2048);
    EXPECT_EQ(calls[0].temperature, 0.8);
    EXPECT_TRUE(calls[0].systemInstruction->starts_with("You are a zorne BREEDER running one round of genetic evolution.\n"));
    EXPECT_NE(calls[0].systemInstruction->find("(output medium: markdown)"), std::string::npos);
    EXPECT_EQ(prompts[0],
        "USER REQUEST: Write about records\nBREEDING GENERATION: 2\nCHILDREN TO PRODUCE: 2\n\n"
        "LIVE USER STEERING (overrides conflicting parent traits — every child MUST honor this): Keep it short\n\n"
        "TOP-FITNESS PARENTS:\nPARENT 1 — Tonearm\n  why it won: passed structuralFitness\n    audience: DJs\n\n"
        "Breed 2 children. Each must crossover 2+ parents and carry exactly one forced mutation.\n"
        "Return a JSON array of exactly 2 child angle objects.");

    // The expected fallback is computed from the same parsed parent with two children, generation
    // 2 and divergent breeding. A reply without an array, an empty array and a throwing model must
    // each give exactly this, so a model failure never costs the run its generation.
    const auto crossover = deterministicCrossover({parseTraits(parents[0].title, parents[0].description)}, 2, 2, false);
    for (const std::string& bad : {std::string("no array here"), std::string("[]")}) {
        reply = bad;
        EXPECT_EQ(fakes::runAsync([&](auto) { return breedGeneration(parents, options); }), crossover);
    }
    fail = true;
    EXPECT_EQ(fakes::runAsync([&](auto) { return breedGeneration(parents, options); }), crossover);
}

TEST(Offspring, NearDuplicatesAreDroppedButHalfTheChildrenStay)
{
    std::vector<VariantAngle> children(4);
    for (int i = 0; i < 4; ++i)
        children[i].angle = "child " + std::to_string(i);
    VariantAngle parent;
    parent.angle = "parent";
    // Every signature gets the same vector: every child is a near duplicate of the parent.
    planning::SignatureEmbedder same = [](std::vector<std::string> texts, int64_t waitMs, CancelSignal)
        -> asio::awaitable<std::optional<planning::SignatureVectors>> {
        EXPECT_EQ(waitMs, 0);
        co_return planning::SignatureVectors(texts.size(), std::vector<double>{1, 0});
    };
    // Cosine is 1 for every pair, so without a floor nothing would be left. Dropping stops at half
    // of the four children, and it is the first two that go: children 2 and 3 survive in their
    // order.
    auto kept = fakes::runAsync([&](auto) { return dedupeOffspring(children, {parent}, same); });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].angle, "child 2");
    EXPECT_EQ(kept[1].angle, "child 3");

    // Distinct vectors keep everyone; a failed embedding keeps everyone.
    planning::SignatureEmbedder distinct = [](std::vector<std::string> texts, int64_t, CancelSignal)
        -> asio::awaitable<std::optional<planning::SignatureVectors>> {
        planning::SignatureVectors out;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Each text gets its 1 at its own index, which makes any two vectors orthogonal:
            // cosine 0, so no child is near another or the parent.
            std::vector<double> v(texts.size(), 0);
            v[i] = 1;
            out.push_back(v);
        }
        co_return out;
    };
    planning::SignatureEmbedder failed = [](std::vector<std::string>, int64_t, CancelSignal)
        -> asio::awaitable<std::optional<planning::SignatureVectors>> { co_return std::nullopt; };
    EXPECT_EQ(fakes::runAsync([&](auto) { return dedupeOffspring(children, {parent}, distinct); }).size(), 4u);
    EXPECT_EQ(fakes::runAsync([&](auto) { return dedupeOffspring(children, {parent}, failed); }).size(), 4u);

    // Without an embedder, lexical vectors: copies of the parent's words are dropped.
    std::vector<VariantAngle> copies(4, parent);
    copies[3].angle = "an entirely different headline";
    auto lexical = fakes::runAsync([&](auto) { return dedupeOffspring(copies, {parent}, {}); });
    ASSERT_EQ(lexical.size(), 2u);
    EXPECT_EQ(lexical[1].angle, "an entirely different headline");
}

// A run with three html variants that can be bred repeatedly. The store is declared before the
// settings that refer to it, because members are built in declaration order and destroyed in
// reverse.
struct OffspringRun {
    MemoryKeyValueStore kv;
    engine::ZorneSettingsStore settings{kv};
    Plan plan;
    engine::Blackboard blackboard;

    OffspringRun()
    {
        plan.run_id = "run-1";
        for (int i = 1; i <= 3; ++i) {
            auto task = std::make_shared<engine::TaskSpec>();
            task->task_id = "task-variant-00" + std::to_string(i);
            task->title = "Variant " + std::to_string(i) + " — Angle " + std::to_string(i);
            task->description = "Dominant mechanic: Mechanic " + std::to_string(i);
            task->output.kind = "html";
            // The second task differs in role and tool use, so a test can tell which parent a
            // child's request took them from.
            task->execution.agent_role = i == 2 ? "Critic" : "Researcher";
            task->execution.allow_tools = i == 2;
            plan.tasks.push_back(task);
        }
    }

    // Hands the decision engine a finished generation in which each task passed. The context holds
    // plain pointers to this object's plan and blackboard, so both have to live until runAsync
    // returns. Equal verdicts leave the task id to decide the parents' order, which makes the
    // first variant parent 1.
    std::vector<Json> offspring(int64_t generation, const engine::FitnessGenerate* generate = nullptr)
    {
        engine::SpawnContext context;
        context.plan = &plan;
        context.blackboard = &blackboard;
        context.spawnOptions = {true, 5};
        context.generationComplete = true;
        context.generation = generation;
        context.userPrompt = "Make a page";
        context.generate = generate;
        for (const auto& task : plan.tasks)
            context.fitnessByTask.emplace_back(task->task_id, verdict("pass", "html"));
        // A fresh engine is made per call and takes its settings through the callback, so a patch
        // between two calls takes effect on the next one.
        ZorneSpawnDecisionEngine engine{OffspringDeps{[this] { return settings.snapshot(); }, {}}};
        return fakes::runAsync([&](auto) { return engine.evaluate(context); });
    }
};

TEST(Offspring, TheFirstBreedingGivesOneTaskPerChildOfTheParents)
{
    OffspringRun run;
    run.plan.mutableMetadata()["steering"] = Json::array({"Use blue", "Keep it short"});
    std::string prompt;
    engine::FitnessCallOptions call;
    engine::FitnessGenerate generate = [&](std::string text, engine::FitnessCallOptions options) -> asio::awaitable<engine::FitnessReply> {
        prompt = text;
        call = options;
        co_return engine::FitnessReply{
            R"([{"angle":"Needle drop"},{"angle":"Gen 2 — Paper fold"},{"angle":"Neon grooves","mechanic":"Glow"}])", "m", "google"};
    };
    auto requests = run.offspring(0, &generate);
    ASSERT_EQ(requests.size(), 3u);
    // The last live directive steers the breeder; the parents are the three variants.
    EXPECT_NE(prompt.find("every child MUST honor this): Keep it short\n"), std::string::npos);
    EXPECT_NE(prompt.find("PARENT 3 — Angle 3\n  why it won: passed structuralFitness — Structural floor cleared\n"
                          "    mechanic: Mechanic 3"), std::string::npos);
    EXPECT_EQ(call.temperature, 0.8);
    // The label runs two ahead of the counter: generation 0 breeds Gen 2 here, and generation 1
    // breeds Gen 3 in the test of spent generations.
    EXPECT_EQ(requests[0]["title"], "Gen 2 — Needle drop");
    EXPECT_EQ(requests[1]["title"], "Gen 2 — Paper fold");
    EXPECT_EQ(requests[2]["title"], "Gen 2 — Neon grooves");
    EXPECT_EQ(requests[0]["reason"], "generation_complete");
    // Role and tool permission come from the parent at the child's own position: child 2 follows
    // task-variant-002, the one Critic with tools.
    EXPECT_EQ(requests[1]["role"], "Critic");
    EXPECT_EQ(requests[1]["allow_tools"], true);
    EXPECT_EQ(requests[0]["inputs"].dump(), R"({"from_user_prompt":true})");
    EXPECT_EQ(requests[0]["priority"], 5);
    EXPECT_EQ(requests[0]["include_in_merge"], true);
    EXPECT_EQ(requests[0]["output"]["kind"], "html");
    const std::string brief = requests[2]["description"].get<std::string>();
    EXPECT_TRUE(brief.starts_with("GENERATION 2 OFFSPRING — Neon grooves\n\n"
                                  "── CREATIVE BRIEF FOR THIS OFFSPRING (bred from top-fitness parents) ──\nConcept: "));
    // The mechanic is written under the label parseTraits looks for. Changing the label on one
    // side would cut the next generation off from this trait.
    EXPECT_NE(brief.find("\nDominant mechanic: Glow\n"), std::string::npos);
    EXPECT_TRUE(brief.ends_with("\n\nUSER REQUEST:\nMake a page\n\n"
                                "Return ONLY the artifact body as a complete single-file HTML document — start with <!DOCTYPE html>."));
    // Offspring of offspring read their traits back from the brief.
    VariantAngle back = parseTraits(requests[2]["title"], brief);
    EXPECT_EQ(back.angle, "Neon grooves");
    EXPECT_EQ(back.mechanic, "Glow");

    // A writer run breeds convergently.
    run.plan.mutableMetadata()["workflow"] = Json{{"mode", "writer"}};
    run.offspring(0, &generate);
    EXPECT_EQ(call.temperature, 0.4);
    EXPECT_TRUE(call.systemInstruction->starts_with("You are a zorne BREEDER running one round of CONVERGENT evolution"));
}

TEST(Offspring, AChunkedChainCutShortIsNoParent)
{
    OffspringRun run;
    for (const auto& task : run.plan.tasks) {
        engine::Artifact artifact;
        artifact.task_id = task->task_id;
        artifact.kind = "html";
        if (task->task_id == "task-variant-001") {
            // This task's fitness verdict is still a pass, so it is the flag on the artifact that
            // keeps it out of the parents.
            artifact.mutableMetadata()["markovianIncomplete"] = true;
            artifact.mutableMetadata()["markovianIncompleteReason"] = "Chain reached its limit of 12 chunks without a completion marker.";
        }
        run.blackboard.set(task->task_id, artifact);
    }
    std::string prompt;
    engine::FitnessGenerate generate = [&](std::string text, engine::FitnessCallOptions) -> asio::awaitable<engine::FitnessReply> {
        prompt = text;
        co_return engine::FitnessReply{R"([{"angle":"Needle drop"}])", "m", "google"};
    };
    auto requests = run.offspring(0, &generate);
    EXPECT_FALSE(requests.empty());
    EXPECT_EQ(prompt.find("Angle 1"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Angle 2"), std::string::npos) << prompt;
}

TEST(Offspring, NoOffspringOnceTheGenerationsAreSpent)
{
    OffspringRun run;
    EXPECT_EQ(run.offspring(0).size(), 3u);
    EXPECT_EQ(run.offspring(0)[0]["title"], "Gen 2 offspring 1 — Angle 1 × Mechanic 2");
    EXPECT_TRUE(run.offspring(3).empty());
    // The cap applies even at generation 0, so a maximum of 0 turns breeding off altogether. The
    // patch is asserted because the next expectation would mean nothing if it had been refused.
    ASSERT_TRUE(run.settings.patch(Json{{"maxGenerations", 0}}));
    EXPECT_TRUE(run.offspring(0).empty());
    // variantMax wins over generationSize: 5 children are wanted, 2 are allowed, and 2 requests
    // come back.
    ASSERT_TRUE(run.settings.patch(Json{{"maxGenerations", 3}, {"generationSize", 5}, {"variantMax", 2}}));
    EXPECT_EQ(run.offspring(1).size(), 2u);
    EXPECT_EQ(run.offspring(1)[0]["title"], "Gen 3 offspring 1 — Angle 1 × Mechanic 2");
}

} // namespace
} // namespace zornes::evolution
