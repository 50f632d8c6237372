#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/budget/format_usd.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/gateway/registry/model_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

struct Fixture {
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};
    int64_t now = 1000;
    Sources sources{[this] { return now; }, [] { return 0.5; }};
    ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    BudgetGuard guard{lookup, sources};
    CostLedger ledger{lookup, sources};
};

std::shared_ptr<BudgetFrame> frame(double cap, double spent, std::shared_ptr<BudgetFrame> parent = nullptr)
{
    auto f = std::make_shared<BudgetFrame>();
    f->budgetUsd = cap;
    f->spentUsd = spent;
    f->parent = std::move(parent);
    f->controller = f->parent ? f->parent->controller->makeChild() : CancelSource::create();
    return f;
}

/// A call on "claude-fable-5" (10 / 50 per million) with no prompt: 200 output tokens cost $0.01.
CallEstimate fableCall(int64_t outputTokens)
{
    return CallEstimate{"claude-fable-5", "", "", outputTokens};
}

TEST(BudgetGuardTest, CapsAreTestedOutermostFirstAndEqualityPasses)
{
    struct Case {
        const char* name;
        double missionCap, missionSpent, runCap, runSpent;
        int64_t outputTokens;
        /// Empty: the call passes; else the refusal message.
        std::string refusal;
        bool missionCancelled, runCancelled;
    };
    const std::vector<Case> cases = {
        {"exactly at the cap passes", 100, 0, 1.00, 0.99, 200, "", false, false},
        {"just over the run cap is refused", 100, 0, 1.00, 0.99, 202,
         "Budget cap reached: $0.9900 spent of $1.00 (next call ~$0.0101 would exceed it). Call refused.", false,
         true},
        {"the mission cap is tested before the run cap", 10, 9.995, 1.00, 0.995, 202,
         "Budget cap reached: $9.9950 spent of $10.00 (next call ~$0.0101 would exceed it). Call refused.", true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto mission = frame(c.missionCap, c.missionSpent);
        auto run = frame(c.runCap, c.runSpent, mission);
        CostScope scope{run, "run-1"};
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(f.guard.preCallCheck(scope, fableCall(c.outputTokens)));
        } else {
            try {
                f.guard.preCallCheck(scope, fableCall(c.outputTokens));
                ADD_FAILURE() << "not refused";
            } catch (const BudgetExceededError& error) {
                EXPECT_EQ(std::string(error.what()), c.refusal);
                EXPECT_STREQ(error.name(), "BudgetExceededError");
            }
        }
        EXPECT_EQ(mission->controller->cancelled(), c.missionCancelled);
        EXPECT_EQ(run->controller->cancelled(), c.runCancelled);
    }
}

TEST(BudgetGuardTest, ChargesOnlyTheFramesOfTheCallsScope)
{
    Fixture f;
    auto mission = frame(5, 0);
    auto run = frame(1, 0, mission);
    auto other = frame(1, 0.999);

    // A scoped call is charged to its run and its mission.
    double cost = f.guard.accrue(CostScope{run, "run-1"},
                                 CallCharge{"gpt-5.6-luna", TokenUsage{1000, 500, 1500}, "p", "", "answer"});
    EXPECT_DOUBLE_EQ(cost, (1000 * 1.0 + 500 * 6.0) / 1e6);
    EXPECT_DOUBLE_EQ(run->spentUsd, cost);
    EXPECT_DOUBLE_EQ(mission->spentUsd, cost);
    EXPECT_EQ(mission->byModel.find("gpt-5.6-luna")->calls, 1);
    EXPECT_DOUBLE_EQ(other->spentUsd, 0.999);

    // A call without a scope (a refine during the run) is neither checked nor charged.
    EXPECT_NO_THROW(f.guard.preCallCheck(CostScope{}, fableCall(1000000)));
    EXPECT_EQ(f.guard.accrue(CostScope{}, CallCharge{"gpt-5.6-luna", TokenUsage{1000, 500, 1500}, "", "", ""}), 0);
    EXPECT_EQ(run->calls, 1);
    EXPECT_FALSE(run->controller->cancelled());

    // No usage: charged by estimate, 4,000 characters count 1,000 tokens.
    f.guard.accrue(CostScope{run, "run-1"}, CallCharge{"", std::nullopt, std::string(4000, 'x'), "", "abcd"});
    ASSERT_EQ(run->ledger.size(), 2u);
    EXPECT_EQ(run->ledger[1].inputTokens, 1000);
    EXPECT_EQ(run->ledger[1].outputTokens, 1);
    EXPECT_TRUE(run->ledger[1].estimated);
    EXPECT_EQ(run->ledger[1].modelId, "");
    EXPECT_TRUE(run->byModel.find("unknown"));
}

TEST(BudgetGuardTest, RunWithBudgetClosesItsFrameAndFollowsTheOuterSignal)
{
    Fixture f;
    boost::asio::io_context io;
    auto outer = CancelSource::create();
    std::shared_ptr<BudgetFrame> seen;
    bool threw = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            try {
                co_await f.guard.runWithBudget<int>(
                    2.5,
                    [&](std::shared_ptr<BudgetFrame> frame) -> boost::asio::awaitable<int> {
                        seen = frame;
                        EXPECT_TRUE(f.guard.active());
                        EXPECT_EQ(f.guard.current()->budgetUsd, 2.5);
                        outer->cancel();
                        EXPECT_TRUE(frame->controller->cancelled());
                        throw CancelledError();
                        co_return 0;
                    },
                    BudgetOptions{outer, nullptr, nullptr});
            } catch (const CancelledError&) {
                threw = true;
            }
        },
        boost::asio::detached);
    io.run();
    EXPECT_TRUE(threw);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(f.guard.active());
}

TEST(CostLedgerTest, FramesSnapshotsAndScopedRecording)
{
    Fixture f;
    int notified = 0;
    auto unsubscribe = f.ledger.subscribe([&] { ++notified; });
    f.ledger.subscribe([] { throw std::runtime_error("listener failure"); });

    f.ledger.begin("A");
    f.now = 2000;
    f.ledger.record("A", CostRecord{"gpt-5.6-luna", std::nullopt, 4000, 8});
    f.ledger.record("", CostRecord{"gpt-5.6-luna", TokenUsage{10, 10, 20}, 0, 0});
    f.ledger.record("B", CostRecord{"gpt-5.6-luna", TokenUsage{10, 10, 20}, 0, 0});
    auto a = f.ledger.active();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(a->inputTokens, 1000);
    EXPECT_EQ(a->outputTokens, 2);
    EXPECT_EQ(a->estimatedCalls, 1);
    EXPECT_EQ(a->updatedAt, 2000);
    EXPECT_DOUBLE_EQ(a->costUsd, (1000 * 1.0 + 2 * 6.0) / 1e6);

    // Beginning B closes A, whose snapshot stays readable.
    f.ledger.begin("B");
    EXPECT_EQ(f.ledger.active()->runId, "B");
    EXPECT_EQ(f.ledger.get("A")->calls, 1);
    EXPECT_FALSE(f.ledger.end("A"));
    EXPECT_EQ(f.ledger.end("B")->runId, "B");

    // The 51st finished run pushes the oldest out.
    for (int i = 0; i < 50; ++i) {
        f.ledger.begin("run-" + std::to_string(i));
        f.ledger.end("run-" + std::to_string(i));
    }
    EXPECT_FALSE(f.ledger.get("A"));
    EXPECT_FALSE(f.ledger.get("B"));
    EXPECT_TRUE(f.ledger.get("run-0"));
    EXPECT_GT(notified, 50);
    unsubscribe();
    int before = notified;
    f.ledger.reset();
    EXPECT_EQ(notified, before);
    EXPECT_FALSE(f.ledger.get("run-0"));
}

TEST(CostLedgerTest, AFrameOpenedAsideRecordsBesideTheRunsAndNeitherClosesTheOther)
{
    Fixture f;
    f.ledger.begin("run-1");
    f.ledger.beginAside("phone-enhance");
    f.ledger.record("phone-enhance", CostRecord{"gpt-5.6-luna", TokenUsage{10, 20, 30}, 0, 0});
    f.ledger.begin("run-2"); // a new run closes the old run's frame, not the one aside
    f.ledger.beginAside("phone-enhance"); // open already: its totals stay
    f.ledger.record("phone-enhance", CostRecord{"gpt-5.6-luna", TokenUsage{1, 2, 3}, 0, 0});
    f.ledger.record("run-2", CostRecord{"gpt-5.6-luna", TokenUsage{5, 5, 10}, 0, 0});

    EXPECT_EQ(f.ledger.active()->runId, "run-2") << "the frame aside is never the active one";
    EXPECT_EQ(f.ledger.get("run-2")->calls, 1);
    auto aside = f.ledger.get("phone-enhance");
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->calls, 2);
    EXPECT_EQ(aside->inputTokens, 11);
    EXPECT_EQ(aside->outputTokens, 22);
    // Many runs later the frame aside is still there: it takes none of the finished runs' places.
    for (int i = 0; i < 60; ++i) {
        f.ledger.begin("later-" + std::to_string(i));
        f.ledger.end("later-" + std::to_string(i));
    }
    EXPECT_EQ(f.ledger.get("phone-enhance")->calls, 2);
}

TEST(FormatUsdTest, MoneyTextRoundsHalvesAsJavaScript)
{
    struct Case {
        double amount;
        const char* text;
    };
    const std::vector<Case> cases = {
        {123.4, "$123"},   {1.5, "$1.50"},        {1.125, "$1.13"},
        {0.05, "$0.050"},  {0.004, "$0.0040"},    {0, "$0"},
        {-0.5, "$-0.5000"}, {std::numeric_limits<double>::infinity(), "$\u2014"},
        {std::nan(""), "$\u2014"}, {99.995, "$100.00"}, {100.5, "$101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatUsd(c.amount), c.text);
    }
}

TEST(FormatUsdTest, RunSpendEstimate)
{
    Fixture f;
    auto estimate = estimateRunSpend({3, std::string(400, 'a'), "gpt-5.6-luna"}, f.lookup);
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(estimate->minUsd, 0.02067, 1e-12);
    EXPECT_NEAR(estimate->maxUsd, 0.14469, 1e-12);
    EXPECT_FALSE(estimate->usedDefaultPrice);
    auto defaulted = estimateRunSpend({0, "", "gemini-3-flash-preview"}, f.lookup);
    ASSERT_TRUE(defaulted);
    EXPECT_TRUE(defaulted->usedDefaultPrice);
    EXPECT_NEAR(defaulted->minUsd, (1000 * 3.0 + 700 * 15.0) / 1e6 * 1.3, 1e-12);
    EXPECT_FALSE(estimateRunSpend({1, "", "no-such-model"}, f.lookup));
}

} // namespace
} // namespace zornes::gateway
