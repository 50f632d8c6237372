// The insight ledger over an in-memory kv table: prompt signatures, what a
// finished run records, and when and how similar runs bias a new one.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/library/insight_ledger.hpp"
#include "core/library/prompt_signature.hpp"

#include <gtest/gtest.h>

namespace zornes::library {
namespace {

// The two prompts share four signature words out of seven different ones, a similarity of 4/7 or
// about 0.57. The bias test relies on that being enough to count as similar.
const char* COFFEE = "Write a landing page for a coffee roastery";
const char* ARTISAN = "Create a landing page for an artisan coffee roastery in a bold style";

// The clock moves on by 1 ms with each reading, so two readings never give the same time. The
// clock lambda holds this, so a copied or moved fixture would have a ledger that still reads the
// old object's clock.
struct Fixture {
    MemoryKeyValueStore kv;
    int64_t now = 1'700'000'000'000;
    InsightLedger ledger{kv, Sources{[this] { return now++; }, [] { return 0.25; }}};

    /// A stored record with the given role and model stats.
    void seed(const std::string& prompt, const std::string& mode, Json roleStats, Json modelStats = Json::object())
    {
        // Goes around recordRun: it takes the current list, appends a record and writes the whole
        // list back, so a test can choose the statistics directly without building a plan and a
        // blackboard.
        Json records = ledger.snapshot();
        Json sig = Json::array();
        for (const auto& word : promptSignature(prompt))
            sig.push_back(word);
        // The size is read before the record is appended, so the first one is insight-0 with
        // run-0. Reading now directly does not advance the clock.
        records.push_back(Json{{"id", "insight-" + std::to_string(records.size())}, {"timestamp", now},
                               {"runId", "run-" + std::to_string(records.size())}, {"mode", mode}, {"promptSig", sig},
                               {"variantCount", 0}, {"verifiedRate", nullptr}, {"roleStats", roleStats},
                               {"modelStats", modelStats}});
        // The ledger has to see this write on its next call. The bias test seeds again after
        // asking for a bias, which would fail if the ledger kept its records in memory.
        kv.set(INSIGHTS_KEY, dumpJson(records));
    }
};

// Builds the object shape in which both role and model statistics are stored, so expected values
// can be compared with whole records.
Json stats(int wins, int passes, int total)
{
    return Json{{"wins", wins}, {"passes", passes}, {"total", total}};
}

// Words keep the order of their first appearance. The similarity is the number of shared words
// over the number of different words in both: 4 / (4 + 7 - 4) = 4/7.
TEST(InsightLedger, PromptSignaturesKeepDistinctContentWordsAndCompareByJaccard)
{
    auto coffee = promptSignature(COFFEE);
    auto artisan = promptSignature(ARTISAN);
    EXPECT_EQ(coffee, (std::vector<std::string>{"landing", "page", "coffee", "roastery"}));
    EXPECT_EQ(artisan, (std::vector<std::string>{"landing", "page", "artisan", "coffee", "roastery", "bold", "style"}));
    EXPECT_NEAR(signatureSimilarity(coffee, artisan), 4.0 / 7.0, 1e-12);
    // An empty signature gives 0 instead of a division problem or a false match.
    EXPECT_EQ(signatureSimilarity(coffee, {}), 0);
    // Case is folded and repeats are dropped, so "menu" and "MENU" give one word. Digits count as
    // words, while neither "café" nor a fragment of it is kept.
    EXPECT_EQ(promptSignature("Café-menu, café MENU; 2024 prices!"),
              (std::vector<std::string>{"menu", "2024", "prices"}));
    std::string many;
    // The words worda to wordt are all different, so the size that comes back shows the cap and
    // not the removal of duplicates.
    for (int i = 0; i < 20; ++i)
        many += "word" + std::string(1, static_cast<char>('a' + i)) + " ";
    EXPECT_EQ(promptSignature(many).size(), SIGNATURE_WORDS);
}

// Three tasks are variants and one is a merge. The blackboard then adds entries that point at
// variant tasks without being their results, so the ledger cannot tell by the task id alone what
// to count.
TEST(InsightLedger, ARunRecordsItsVariantsRolesAndModelsButNotMergeBaselineOrForageEntries)
{
    Fixture f;
    engine::Plan plan;
    for (auto [id, role] : {std::pair{"task-variant-001", "Futurist"}, {"task-variant-002", "Rebel"},
                            {"task-variant-003", "Futurist"}, {"task-merge", "Synthesizer"}}) {
        auto task = std::make_shared<engine::TaskSpec>();
        task->task_id = id;
        task->execution.agent_role = role;
        plan.tasks.push_back(task);
    }
    engine::Blackboard board;
    auto artifact = [](std::string task, Json meta) {
        engine::Artifact a;
        // The id has to be built before the next line moves task away.
        a.id = "art-" + task;
        a.task_id = std::move(task);
        a.metadata = std::move(meta);
        return a;
    };
    // The three entries that count start here. Futurist collects a pass with a win from variant
    // 001 and a pass from 003, so 1 win and 2 passes of 2. Rebel collects one failure, so 0, 0 of
    // 1.
    board.set("task-variant-001", artifact("task-variant-001", Json{{"modelUsed", "m-a"}, {"fitness", {{"status", "pass"}}},
                                                                    {"judge", {{"isWinner", true}}}}));
    board.set("task-variant-002", artifact("task-variant-002", Json{{"modelUsed", "m-b"}, {"fitness", {{"status", "fail"}}}}));
    // Has no modelUsed, so it is filed under the empty model id in modelStats, which getBias later
    // ignores when it picks a hint.
    board.set("task-variant-003", artifact("task-variant-003", Json{{"fitness", {{"status", "pass"}}}}));
    // The bracket, baseline and forage entries carry the task ids of variants 001 and 002, and
    // counting one of them would raise a total. The orphan's task is not in the plan.
    board.set("bracket-1", artifact("task-variant-001", Json{{"bracketNode", true}}));
    board.set("__merge__", artifact("task-merge", Json::object()));
    board.set("__baseline__", artifact("task-variant-002", Json{{"baseline", true}}));
    board.set("forage:alloc:task-variant-001", artifact("task-variant-001", Json{{"forageAlloc", true}}));
    board.set("orphan", artifact("task-unknown", Json::object()));

    InsightRunInput input{"run-1", COFFEE, "", &plan, &board, 0.5, Json::array({Json{{"generation", 1}, {"score", 0.7}}}), 0.012};
    auto record = f.ledger.recordRun(input);
    ASSERT_TRUE(record);
    // The id holds the very first reading of the clock in base 36. A clock reading added to
    // recordRun ahead of it would shift the number and fail here.
    EXPECT_TRUE(record->at("id").get<std::string>().starts_with("insight-" + toBase36(1'700'000'000'000) + "-"));
    EXPECT_EQ(record->at("mode"), "create");
    EXPECT_EQ(record->at("variantCount"), 3);
    EXPECT_EQ(record->at("verifiedRate"), 0.5);
    EXPECT_EQ(record->at("roleStats"), (Json{{"Futurist", stats(1, 2, 2)}, {"Rebel", stats(0, 0, 1)}}));
    EXPECT_EQ(record->at("modelStats"), (Json{{"m-a", stats(1, 1, 1)}, {"m-b", stats(0, 0, 1)}, {"", stats(0, 1, 1)}}));
    EXPECT_EQ(record->at("generations").size(), 1u);
    EXPECT_EQ(record->at("costUsd"), 0.012);
    EXPECT_EQ(f.ledger.snapshot(), Json::array({*record}));

    // A run without generations or cost leaves both out.
    InsightRunInput bare{"run-2", COFFEE, "writer", &plan, &board, std::nullopt, Json::array(), std::nullopt};
    auto second = f.ledger.recordRun(bare);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->contains("generations"));
    EXPECT_FALSE(second->contains("costUsd"));
    // A missing verified rate is stored as null under its key, unlike generations and cost, whose
    // keys are absent.
    EXPECT_TRUE(second->at("verifiedRate").is_null());
}

// Four records are seeded first, and only two of them are both similar to the prompt and in mode
// create. The marathon prompt shares no signature word, and the research run has another mode.
TEST(InsightLedger, ABiasNeedsThreeSimilarRunsOfTheSameModeAndLeavesOutRolesSeenOnce)
{
    Fixture f;
    f.seed(COFFEE, "create", Json{{"Futurist", stats(1, 1, 1)}, {"Rebel", stats(0, 1, 1)}, {"Critic", stats(0, 0, 1)}});
    f.seed(ARTISAN, "create", Json{{"Futurist", stats(1, 1, 1)}, {"Rebel", stats(0, 0, 1)}});
    f.seed(COFFEE, "research", Json{{"Critic", stats(1, 1, 1)}});
    f.seed("Plan a marathon training schedule", "create", Json{{"Critic", stats(1, 1, 1)}});
    EXPECT_FALSE(f.ledger.getBias(COFFEE, "create")) << "two similar runs of the mode";
    // Without a mode the research run counts as well, which makes 2 + 1 = 3 and reaches the
    // minimum.
    auto anyMode = f.ledger.getBias(COFFEE, std::nullopt);
    ASSERT_TRUE(anyMode) << "three similar runs across modes";
    EXPECT_EQ(anyMode->at("runsConsidered"), 3);

    // Has the same four content words in another order, and becomes the third similar run in mode
    // create. It also brings Rebel to 0 + 0 + 0 wins and 1 + 0 + 1 passes of 3.
    f.seed("coffee roastery landing page with a map", "create", Json{{"Rebel", stats(0, 1, 1)}});
    auto bias = f.ledger.getBias(COFFEE, "create");
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->at("runsConsidered"), 3);
    // Futurist (2 wins, 2 passes of 2) before Rebel (2 passes of 3); Critic was seen once in this mode.
    ASSERT_EQ(bias->at("topRoles").size(), 2u);
    EXPECT_EQ(bias->at("topRoles")[0].at("role"), "Futurist");
    EXPECT_NEAR(bias->at("topRoles")[0].at("score").get<double>(), 1.0, 1e-12);
    EXPECT_EQ(bias->at("topRoles")[1].at("role"), "Rebel");
    EXPECT_EQ(bias->at("topRoles")[1].at("total"), 3);
    EXPECT_FALSE(bias->contains("modelHint"));
    EXPECT_EQ(bias->at("note"),
              "In 3 similar past runs, artifacts from these angles survived verification and won judging most often: "
              "Futurist, Rebel. Weight (but do not limit) your approach accordingly.");
}

// A score takes in wins and passes: 10 wins and 13 passes of 20 give 0.55, between the two rates
// 0.50 and 0.65. A lead of 0.05 gives no hint, a lead of 0.15 does. In the third case m-b has a
// total of only 2 and is left out, so m-a with a total of 3 is hinted even with a score of 0.
TEST(InsightLedger, AModelHintNeedsALeadOfMoreThanATenthAndNoRoleGivesTheNeutralNote)
{
    struct Case {
        Json models;
        std::optional<std::string> hint;
    };
    // 0.60 against 0.55, 0.70 against 0.55, a lone model, and the empty model id ignored.
    std::vector<Case> cases{
        {Json{{"m-a", stats(3, 3, 5)}, {"m-b", stats(10, 13, 20)}}, std::nullopt},
        {Json{{"m-a", stats(7, 7, 10)}, {"m-b", stats(10, 13, 20)}}, "m-a"},
        {Json{{"m-a", stats(0, 0, 3)}, {"m-b", stats(1, 1, 2)}}, "m-a"},
        {Json{{"", stats(9, 9, 9)}, {"m-b", stats(0, 1, 3)}}, "m-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models.dump());
        Fixture f;
        // Only this record has model statistics. The two empty ones below are there to reach the
        // three similar runs without which there is no bias at all.
        f.seed(COFFEE, "create", Json::object(), c.models);
        f.seed(COFFEE, "create", Json::object());
        f.seed(COFFEE, "create", Json::object());
        auto bias = f.ledger.getBias(COFFEE, "create");
        ASSERT_TRUE(bias);
        EXPECT_EQ(bias->contains("modelHint") ? std::optional(bias->at("modelHint").get<std::string>()) : std::nullopt,
                  c.hint);
        // The note depends on the roles alone, so it stays neutral even in the cases that give a
        // model hint.
        EXPECT_EQ(bias->at("note"), "3 similar past runs recorded; no single angle dominated.");
    }
}

// An empty plan and blackboard still produce a record. With 121 runs, run-0 is pushed out and
// run-1 becomes the first, so the oldest end of the list is the one trimmed.
TEST(InsightLedger, TheLedgerKeepsTheLast120RecordsAndReadsDamagedStorageAsEmpty)
{
    Fixture f;
    engine::Plan plan;
    engine::Blackboard board;
    for (int i = 0; i < 121; ++i)
        f.ledger.recordRun({"run-" + std::to_string(i), COFFEE, "create", &plan, &board, std::nullopt, Json::array(),
                            std::nullopt});
    Json records = f.ledger.snapshot();
    ASSERT_EQ(records.size(), INSIGHT_RECORDS_KEPT);
    EXPECT_EQ(records.front().at("runId"), "run-1");
    EXPECT_EQ(records.back().at("runId"), "run-120");

    // Damage inside the list costs only the damaged items: the record whose signature is no list
    // and the number 7 are skipped, and the good record remains.
    f.kv.set(INSIGHTS_KEY, dumpJson(Json::array({Json{{"promptSig", "not a list"}}, 7, records.back()})));
    EXPECT_EQ(f.ledger.count(), 1u);
    // The first text is broken JSON, while the other two parse but are no array. All three read as
    // no records and no bias.
    for (const char* damaged : {"{", "{}", "\"text\""}) {
        f.kv.set(INSIGHTS_KEY, damaged);
        EXPECT_EQ(f.ledger.count(), 0u);
        EXPECT_FALSE(f.ledger.getBias(COFFEE, "create"));
    }
    f.ledger.clear();
    // Clearing removes the key itself instead of storing an empty list.
    EXPECT_FALSE(f.kv.get(INSIGHTS_KEY));
}

} // namespace
} // namespace zornes::library
