/*
 * Drives a MarkovianProgress through runs and checks both its current state and the snapshots
 * passed to its listeners. Each test builds a fresh harness and calls the progress methods in the
 * order a run would. It then reads getState or the recorded snapshots. Delayed notifications need
 * io.run(), so a test decides exactly when a pending preview may arrive.
 */
#include "chunked_testing.hpp"

#include <gtest/gtest.h>

namespace zornes::chunked {
namespace {

// Member order matters: progress is built from io and clock, and seen must exist before the
// subscription that fills it. The listener captures this, so a harness has to stay where it was
// built.
struct ProgressHarness {
    boost::asio::io_context io;
    testing::FixedClock clock;
    MarkovianProgress progress{io.get_executor(), clock.sources()};
    std::vector<MarkovianProgressState> seen;
    std::function<void()> unsubscribe = progress.subscribe([this](const MarkovianProgressState& s) { seen.push_back(s); });
};

TEST(MarkovianProgress, CoalescedPreviewsReachEachListenerOnce)
{
    ProgressHarness h;
    h.progress.begin("run-a", "ARCHITECT", "gpt-test", 12);
    // Counted after begin, so its own notifications do not blur the result: 20 previews must add
    // exactly one snapshot, holding the last text.
    std::size_t before = h.seen.size();
    for (int i = 0; i < 20; ++i)
        h.progress.streamPreview("run-a", "preview " + std::to_string(i), i, 0);
    EXPECT_EQ(h.seen.size(), before);
    h.io.run();
    ASSERT_EQ(h.seen.size(), before + 1);
    EXPECT_EQ(h.seen.back().activeChunkPreview, "preview 19");
}

TEST(MarkovianProgress, AnImmediateChangeCancelsTheArmedTimer)
{
    ProgressHarness h;
    h.progress.begin("run-a", "ARCHITECT", "gpt-test", 12);
    h.progress.streamPreview("run-a", "partial", 5, 0);
    h.progress.finishChunk("run-a", MarkovianChunk{1, 5, "", "partial"}, 5, 7744);
    // finishChunk has already published the newer state here, so running the context must add
    // nothing.
    std::size_t before = h.seen.size();
    h.io.run();
    EXPECT_EQ(h.seen.size(), before);
    EXPECT_EQ(h.seen.back().completedChunks.size(), 1u);
    EXPECT_EQ(h.seen.back().logs.back().message, "Chunk 1 done · 5 tokens");
}

TEST(MarkovianProgress, PhasesAndTheRunThatBeganLast)
{
    ProgressHarness h;
    h.progress.begin("run-a", "ARCHITECT", "gpt-test", 3);
    EXPECT_EQ(h.progress.getState().logs.front().message, "Starting ARCHITECT run on gpt-test");
    h.progress.startChunk("run-a", 2, 64);
    EXPECT_EQ(h.progress.getState().phaseDetail, "Generating chunk 2/3");
    EXPECT_EQ(h.progress.getState().carryoverSize, 64);
    h.progress.begin("run-b", "RESEARCH", "(routed)", 5);
    // Calls of the earlier run no longer touch the state.
    h.progress.finishChunk("run-a", MarkovianChunk{2, 10, "", "a"}, 10, 0);
    h.progress.finish("run-a", true);
    EXPECT_TRUE(h.progress.getState().isActive);
    EXPECT_TRUE(h.progress.getState().completedChunks.empty());
    h.progress.fail("run-b", "Chunk 1 failed: boom");
    // A failing finish after fail must keep the error phase and its detail.
    h.progress.finish("run-b", false);
    EXPECT_EQ(h.progress.getState().phase, "error");
    EXPECT_EQ(h.progress.getState().phaseDetail, "Chunk 1 failed: boom");
    EXPECT_EQ(h.progress.getState().logs.back().message, "Run failed: Chunk 1 failed: boom");
    // These 30 lines join those already logged, so the size check shows the cap holding.
    for (int i = 0; i < 30; ++i)
        h.progress.log("run-b", "error", "line");
    EXPECT_EQ(h.progress.getState().logs.size(), PROGRESS_LOG_LIMIT);
    h.progress.reset();
    EXPECT_EQ(h.progress.getState().phase, "idle");
    EXPECT_FALSE(h.progress.getState().runId);
}

TEST(MarkovianProgress, AThrowingListenerDoesNotStopTheOthers)
{
    ProgressHarness h;
    auto off = h.progress.subscribe([](const MarkovianProgressState& s) {
        if (s.isActive)
            throw std::runtime_error("listener broke");
    });
    h.progress.begin("run-a", "ARCHITECT", "m", 1);
    EXPECT_TRUE(h.seen.back().isActive);
    off();
}

} // namespace
} // namespace zornes::chunked
