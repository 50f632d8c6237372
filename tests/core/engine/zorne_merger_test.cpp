// The merger's contradiction finding on the worker pool: the same pairs as on
// the caller's executor under every cap, and the merge waits for the pool while
// the similarity is still called on the caller's thread.

#include "core/engine/zorne_merger.hpp"
#include "core/foundation/worker_pool.hpp"

#include "scripted_gateway.hpp"

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

// The id is derived from the task id, so variant("a", ...) is the "art-a" named in the expected
// pairs.
Artifact variant(std::string taskId, std::string content)
{
    return Artifact{"art-" + taskId, taskId, "markdown", std::move(content), std::nullopt, 1};
}

TEST(ZorneMerger, PoolFindsTheSamePairsInTheSameOrderUnderEveryCap)
{
    // Artifacts a and b disagree in three ways: a negation, an antonym and a number. The sentence
    // about cats has no counterpart and must not appear in a pair. In d the "never enabled" line
    // sits inside a fence, so it must not appear either.
    const std::vector<Artifact> variants = {
        variant("a", "The cache is enabled by default in production. The request latency is 120 ms under load. "
                     "The writes are synchronous here always. Cats sleep a lot daily."),
        variant("b", "The cache is not enabled by default in production. The request latency is 150 ms under load. "
                     "The writes are asynchronous here always."),
        variant("c", "# Notes\n- The cache is disabled by default in production.\n- The request latency is 121 ms under load."),
        variant("d", "```\nThe cache is never enabled by default.\n```\nThe writes are not synchronous here always. "
                     "The cache is enabled by default in staging."),
    };
    // These point into variants, which therefore has to stay alive and unchanged through all the
    // runs.
    std::vector<const Artifact*> artifacts;
    for (const auto& v : variants)
        artifacts.push_back(&v);
    const std::string cacheOn = "The cache is enabled by default in production.";
    const std::string cacheOff = "The cache is not enabled by default in production.";
    // The heading has no closing punctuation, so once the marks are stripped "Notes" runs into the
    // first list item and forms one statement with it.
    const std::string cacheDisabled = "Notes The cache is disabled by default in production.";
    const std::string cacheStaging = "The cache is enabled by default in staging.";
    const std::string sync = "The writes are synchronous here always.";
    const std::string async = "The writes are asynchronous here always.";
    const std::string notSync = "The writes are not synchronous here always.";
    const std::string latency120 = "The request latency is 120 ms under load.";
    const std::string latency150 = "The request latency is 150 ms under load.";
    const std::string latency121 = "The request latency is 121 ms under load.";
    struct Case {
        std::string name;
        DetectionOptions options;
        std::vector<ContradictionPair> expected;
    };
    // The options are, in order, the lowest similarity, the statements taken from an artifact and
    // the candidate pairs. Results are grouped as negation, antonym, numeric, with similarity
    // falling inside a group. The scores equal shared words over all distinct words, leaving out
    // words under three letters: cacheOn and cacheOff share 5 of 6, which gives 0.8333. The
    // defaults keep the pair at 0.625 and leave out those at 0.5714 and below that the second case
    // lists. The 120 and 121 ms statements are not paired even at threshold 0.
    const std::vector<Case> cases = {
        {"defaults", {},
            {{"art-a", "art-d", sync, notSync, 0.8571, "negation"}, {"art-a", "art-b", cacheOn, cacheOff, 0.8333, "negation"},
                {"art-b", "art-d", async, notSync, 0.625, "negation"}, {"art-a", "art-b", sync, async, 0.7143, "antonym"},
                {"art-a", "art-b", latency120, latency150, 0.7143, "numeric"},
                {"art-b", "art-c", latency150, latency121, 0.7143, "numeric"}}},
        {"every candidate", {0, 40, 4000},
            {{"art-a", "art-d", sync, notSync, 0.8571, "negation"}, {"art-a", "art-b", cacheOn, cacheOff, 0.8333, "negation"},
                {"art-b", "art-d", async, notSync, 0.625, "negation"},
                {"art-b", "art-d", cacheOff, cacheStaging, 0.5714, "negation"},
                {"art-b", "art-c", cacheOff, cacheDisabled, 0.5, "negation"}, {"art-a", "art-b", sync, async, 0.7143, "antonym"},
                {"art-a", "art-c", cacheOn, cacheDisabled, 0.5714, "antonym"},
                {"art-c", "art-d", cacheDisabled, cacheStaging, 0.375, "antonym"},
                {"art-a", "art-b", latency120, latency150, 0.7143, "numeric"},
                {"art-b", "art-c", latency150, latency121, 0.7143, "numeric"}}},
        {"three pairs at most: the first artifact pair's", {0, 40, 3},
            {{"art-a", "art-b", cacheOn, cacheOff, 0.8333, "negation"}, {"art-a", "art-b", sync, async, 0.7143, "antonym"},
                {"art-a", "art-b", latency120, latency150, 0.7143, "numeric"}}},
        {"one statement an artifact", {0, 1, 4000},
            {{"art-a", "art-b", cacheOn, cacheOff, 0.8333, "negation"}, {"art-b", "art-c", cacheOff, cacheDisabled, 0.5, "negation"},
                {"art-a", "art-c", cacheOn, cacheDisabled, 0.5714, "antonym"}}},
        {"both caps and a high threshold", {0.8, 2, 5}, {{"art-a", "art-b", cacheOn, cacheOff, 0.8333, "negation"}}},
    };
    // One pool and one io_context serve every case, so the runs also show that nothing carries
    // over from one to the next.
    core::WorkerPool pool(2);
    asio::io_context io;
    for (const auto& c : cases)
        for (core::WorkerPool* workers : {static_cast<core::WorkerPool*>(nullptr), &pool}) {
            auto found = runToEnd(io, findContradictions(artifacts, ZorneMerger().getSimilarityFn(), workers, c.options));
            // A differing size has to end the test here, as the loop below indexes both lists by
            // the same position.
            ASSERT_EQ(found.size(), c.expected.size()) << c.name << (workers ? " on the pool" : "");
            for (size_t i = 0; i < found.size(); ++i) {
                const auto& got = found[i];
                const auto& want = c.expected[i];
                EXPECT_EQ(std::tie(got.kind, got.a_artifact_id, got.b_artifact_id, got.a_statement, got.b_statement),
                    std::tie(want.kind, want.a_artifact_id, want.b_artifact_id, want.a_statement, want.b_statement))
                    << c.name << " #" << i << (workers ? " on the pool" : "");
                EXPECT_DOUBLE_EQ(got.similarity, want.similarity) << c.name << " #" << i;
            }
        }
}

TEST(ZorneMerger, ANumberPastTheDoublesLeavesItsPairOutAndKeepsTheRestOfTheReport)
{
    // This makes 310 nines. The largest double is about 1.8 followed by 308 places, a number of
    // 309 digits, so the latency in x cannot be held as a finite value.
    const std::string huge = "9" + std::string(309, '9');
    Artifact x = variant("x", "The cache is enabled by default in production. The request latency is " + huge + " ms under load.");
    Artifact y = variant("y", "The cache is not enabled by default in production. The request latency is 150 ms under load.");
    core::WorkerPool pool(1);
    for (core::WorkerPool* workers : {static_cast<core::WorkerPool*>(nullptr), &pool}) {
        asio::io_context io;
        // The temporary merger lives until the whole expression ends, which is after runToEnd has
        // finished the coroutine that uses it.
        MergeResult merged = runToEnd(io, ZorneMerger(workers).merge({&x, &y}));
        ASSERT_TRUE(merged.conflictReport) << (workers ? "on the pool" : "on the caller's executor");
        // Only the negation is reported: the latency statements would form a numeric pair, but one
        // of their numbers is out of range.
        EXPECT_EQ(merged.conflictReport->description,
            "Detected 1 semantic contradiction(s) across variants: (1) [negation] \"The cache is enabled by default in "
            "production.\" ⟂ \"The cache is not enabled by default in production.\"");
        EXPECT_EQ(merged.conflictReport->artifact_ids, (std::vector<std::string>{"art-x", "art-y"}));
    }
}

TEST(ZorneMerger, MergeWaitsForThePoolAndScoresOnTheCallersThread)
{
    // A single thread is essential: a second one could take the merge's work while the first is
    // held, and the check that the merge waits would fail.
    core::WorkerPool pool(1);
    asio::io_context io;
    // The pool's one thread is held until the gate opens, so the merge's pool work queues behind it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    asio::co_spawn(io, pool.run([opened] { opened.wait(); }), asio::detached);
    // Starts the blocking job now, so that it is ahead of the merge's work in the pool.
    io.poll();

    Artifact x = variant("x", "The cache is enabled by default in production.");
    Artifact y = variant("y", "The cache is not enabled by default in production.");
    ZorneMerger merger(&pool);
    std::thread::id scoredOn;
    // Wraps the default similarity so the scores stay the same while the calling thread is noted.
    // scoredOn is captured by reference and must outlive the merge.
    merger.setSimilarityFn([lexical = ZorneMerger().getSimilarityFn(), &scoredOn](const StatementPairs& pairs) {
        scoredOn = std::this_thread::get_id();
        return lexical(pairs);
    });
    std::optional<MergeResult> merged;
    asio::co_spawn(io, merger.merge({&x, &y}), [&](std::exception_ptr, MergeResult result) { merged = std::move(result); });
    // poll runs what is ready and returns without waiting, so the merge gets as far as it can
    // while the pool is held.
    io.poll();
    EXPECT_FALSE(merged) << "the merge went on without the pool";
    // A default thread id stands for no thread, so this shows the similarity has not been called
    // yet.
    EXPECT_EQ(scoredOn, std::thread::id());

    gate.set_value();
    // The earlier poll may have left the context stopped, in which case run would return at once
    // without finishing the merge.
    io.restart();
    io.run();
    ASSERT_TRUE(merged);
    ASSERT_TRUE(merged->conflictReport);
    EXPECT_EQ(merged->conflictReport->artifact_ids, (std::vector<std::string>{"art-x", "art-y"}));
    // The loop runs on the test's thread, so a match means that scoring came back from the pool to
    // the caller.
    EXPECT_EQ(scoredOn, std::this_thread::get_id());
}

} // namespace
} // namespace zornes::engine::testing
