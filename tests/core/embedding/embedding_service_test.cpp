// The embedding service against a fake page: warm-up and readiness, cache hits,
// one request for a text two callers want, time-outs and late answers, the
// model's error, a failed worker that turns the service off until the next
// page, and no page at all.
#include "embedding_test_page.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace asio = boost::asio;
using Mode = zornes::fakes::FakeEmbeddingPage::Mode;

namespace zornes::embedding {
namespace {

using Texts = std::vector<std::string>;

// The texts are gathered outside the awaiting expression (GCC 12 cannot keep a brace list across it).
template <class... T>
asio::awaitable<DenseVectors> embed(EmbeddingWorld& w, EmbedOptions options, T... texts)
{
    return w.service.embedTexts(Texts{texts...}, options);
}

// A caller that waits for the model, for at most 8,000 ms. With no texts the pack is empty and the
// service gets an empty list.
template <class... T>
asio::awaitable<DenseVectors> embedWaiting(EmbeddingWorld& w, T... texts)
{
    return w.service.embedTexts(Texts{texts...}, 8'000);
}

// The expected answer: one vector per text, in the same order, repeats included. It uses the same
// letterModel as the fake page, so tests can compare vectors for exact equality.
DenseVectors modelOf(const Texts& texts)
{
    DenseVectors vectors;
    for (const auto& text : texts)
        vectors.push_back(letterModel(text));
    return vectors;
}

// Gives each body its own world, so no cache, readiness or request count carries over between
// tests. finish runs after the body to end whatever still waits on the page before the world is
// destroyed. Bodies are coroutines, so they use EXPECT and explicit guards: the ASSERT macros
// contain a plain return, which a coroutine does not allow.
template <class Body>
void inWorld(Body body)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        EmbeddingWorld world(executor);
        co_await body(world);
        co_await world.finish();
    });
}

TEST(EmbeddingService, ACallThatDoesNotWaitOnlyWarmsUpThenTheSameCallGetsVectors)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        DenseVectors cold = co_await embed(w, {}, "alpha beta");
        // DenseVectors(1) is one empty slot, not an empty list: the result keeps one place per
        // text even when there is no vector.
        EXPECT_EQ(cold, DenseVectors(1));
        EXPECT_EQ(w.page.probes.size(), 1u);
        EXPECT_TRUE(w.page.requests.empty());  // its own texts were not sent
        EXPECT_TRUE(co_await w.settle([&] { return w.service.isReady(); }));

        DenseVectors warm = co_await embed(w, {}, "alpha beta", "gamma");
        EXPECT_EQ(warm, modelOf({"alpha beta", "gamma"}));
        // Both texts travel in a single request, in the caller's order.
        EXPECT_EQ(w.page.requests, (std::vector<Texts>{{"alpha beta", "gamma"}}));

        // Cached under the folded text: no further request, and copies come back.
        DenseVectors again = co_await embed(w, {}, "  alpha \n beta ", "gamma");
        EXPECT_EQ(again, warm);
        EXPECT_EQ(w.page.requests.size(), 1u);
        EXPECT_EQ(w.service.getCachedEmbedding("alpha  beta"), letterModel("alpha beta"));
        EXPECT_EQ(w.page.probes.size(), 1u);
    });
}

TEST(EmbeddingService, AWaitingCallerWaitsForReadinessThenAsksOnceForEachText)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        DenseVectors vectors = co_await embedWaiting(w, "one", "two", "one", " two");
        // Four places come back although only two texts are sent: the repeated "one" and the
        // folded " two" are filled from the same answers.
        EXPECT_EQ(vectors, modelOf({"one", "two", "one", "two"}));
        EXPECT_EQ(w.page.probes.size(), 1u);
        EXPECT_EQ(w.page.requests, (std::vector<Texts>{{"one", "two"}}));
        std::optional<DenseVector> two = co_await w.service.embedText("two");
        EXPECT_EQ(two, letterModel("two"));
        // Still one request, so the single-text call was answered from the cache.
        EXPECT_EQ(w.page.requests.size(), 1u);
    });
}

TEST(EmbeddingService, TwoCallersOfTheSameTextShareOneRequest)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        // Brings the model up first, so that what is held afterwards is the request itself and not
        // the wait for readiness.
        co_await embedWaiting(w, "warm");
        w.page.requestMode = Mode::Hold;
        std::optional<DenseVectors> first;
        std::optional<DenseVectors> second;
        // Both spawned callers write to locals of this body by reference, so the body must not end
        // before they do. The settle on first && second takes care of that.
        asio::co_spawn(w.executor, [&]() -> asio::awaitable<void> {
            first = co_await embedWaiting(w, "shared text", "own");
        }, asio::detached);
        asio::co_spawn(w.executor, [&]() -> asio::awaitable<void> {
            second = co_await embedWaiting(w, "shared   text");
        }, asio::detached);
        EXPECT_TRUE(co_await w.settle([&] { return w.page.held.size() == 1; }));
        w.page.release();
        EXPECT_TRUE(co_await w.settle([&] { return first && second; }));
        // The second caller's spacing folds to the same key, so it joins the request already out.
        // One release therefore answers both callers.
        EXPECT_EQ(w.page.requests, (std::vector<Texts>{{"warm"}, {"shared text", "own"}}));
        EXPECT_EQ(first, modelOf({"shared text", "own"}));
        EXPECT_EQ(second, modelOf({"shared text"}));
    });
}

TEST(EmbeddingService, ARequestThatTimesOutGivesNoneAndItsLateAnswerIsIgnored)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        co_await embedWaiting(w, "warm");
        w.page.requestMode = Mode::Hold;
        // The page holds its answer, so only the 30 ms limit can end this call.
        DenseVectors late = co_await embed(w, EmbedOptions{.wait = true, .timeoutMs = 30}, "slow");
        EXPECT_EQ(late, DenseVectors(1));
        w.page.release();
        // Three answers by now: the probe, "warm" and the late "slow". The last must be refused
        // and leave nothing in the cache, while the model still counts as ready.
        EXPECT_TRUE(co_await w.settle([&] { return w.page.accepted.size() == 3; }));
        EXPECT_FALSE(w.page.accepted.back());
        EXPECT_FALSE(w.service.getCachedEmbedding("slow"));
        EXPECT_TRUE(w.service.isReady());
    });
}

TEST(EmbeddingService, ACancelledCallerStopsWaitingAtOnceWithTheCachedVectorsOnly)
{
    // The point at which the cancel arrives. Each stage leaves the caller waiting on something
    // different: the probe, its own request, or nothing at all.
    enum class Stage { ModelLoading, RequestOut, CancelledBefore };
    struct Case {
        const char* label;
        Stage stage;
    };
    const std::vector<Case> cases = {
        {"while the model loads", Stage::ModelLoading},
        {"while its request is out", Stage::RequestOut},
        {"cancelled before the call", Stage::CancelledBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        inWorld([&c](EmbeddingWorld& w) -> asio::awaitable<void> {
            co_await w.attach();
            // One slot for "kept" and one for "new". Both stay empty in the loading case, because
            // nothing could be cached before the model was up.
            DenseVectors cachedOnly(2);
            if (c.stage == Stage::ModelLoading) {
                w.page.probeMode = Mode::Hold;
            } else {
                // Caching "kept" needs a ready model, so it comes before requests are held. Only
                // "new" is then left to ask for.
                co_await embedWaiting(w, "kept");
                cachedOnly[0] = letterModel("kept");
                w.page.requestMode = Mode::Hold;
            }
            auto run = CancelSource::create();
            if (c.stage == Stage::CancelledBefore)
                run->cancel();
            std::optional<DenseVectors> got;
            // No time-out of its own ends this wait in the test: the defaults are far longer than it runs.
            asio::co_spawn(w.executor, [&]() -> asio::awaitable<void> {
                got = co_await embed(w, EmbedOptions{.wait = true, .signal = run}, "kept", "new");
            }, asio::detached);
            // Waits until the probe or request is really out, so that the cancel interrupts a wait
            // in progress instead of arriving before it.
            if (c.stage != Stage::CancelledBefore) {
                EXPECT_TRUE(co_await w.settle([&] { return w.page.held.size() == 1; }));
                EXPECT_FALSE(got) << "the call ended before anything answered it";
                run->cancel();
            }
            EXPECT_TRUE(co_await w.settle([&] { return got.has_value(); })) << "the cancelled call still waits";
            // A failed EXPECT does not end the body, so the optional is tested before it is read.
            if (got)
                EXPECT_EQ(*got, cachedOnly);
            if (c.stage == Stage::CancelledBefore) {
                EXPECT_TRUE(w.page.held.empty());
                // The single request is the one that cached "kept". A call cancelled beforehand
                // sends nothing, yet still returns what the cache holds.
                EXPECT_EQ(w.page.requests.size(), 1u);
            }
            if (c.stage == Stage::RequestOut) {
                // The page's answer still lands in the cache for the next caller.
                w.page.release();
                // Cancelling ends the caller's wait, not the request, so the answer is still
                // stored.
                EXPECT_TRUE(co_await w.settle([&] { return w.service.getCachedEmbedding("new").has_value(); }));
            }
        });
    }
}

TEST(EmbeddingService, ACancelledCallerLeavesTheSharedRequestToTheOther)
{
    // Runs both ways round, since the shared request must survive whether the caller that sent it
    // or the one that joined it gives up.
    for (bool askerCancels : {true, false}) {
        SCOPED_TRACE(askerCancels ? "the asker cancels" : "the joiner cancels");
        inWorld([askerCancels](EmbeddingWorld& w) -> asio::awaitable<void> {
            co_await w.attach();
            co_await embedWaiting(w, "warm");
            w.page.requestMode = Mode::Hold;
            auto run = CancelSource::create();
            std::optional<DenseVectors> asker;
            std::optional<DenseVectors> joiner;
            asio::co_spawn(w.executor, [&]() -> asio::awaitable<void> {
                asker = co_await embed(w, EmbedOptions{.wait = true, .signal = askerCancels ? run : nullptr}, "shared");
            }, asio::detached);
            EXPECT_TRUE(co_await w.settle([&] { return w.page.held.size() == 1; }));
            asio::co_spawn(w.executor, [&]() -> asio::awaitable<void> {
                joiner = co_await embed(w, EmbedOptions{.wait = true, .signal = askerCancels ? nullptr : run}, "shared");
            }, asio::detached);
            // The condition never holds, so this uses up all its turns. Joining sends nothing the
            // page could show, so there is no event to wait for; the turns give the second caller
            // time to join before the cancel.
            co_await w.settle([] { return false; });
            run->cancel();
            auto& cancelled = askerCancels ? asker : joiner;
            auto& other = askerCancels ? joiner : asker;
            EXPECT_TRUE(co_await w.settle([&] { return cancelled.has_value(); }));
            // Nothing has been released yet, so the remaining caller must still be waiting. A
            // value here would mean the cancel had ended its wait too.
            EXPECT_FALSE(other);
            if (cancelled)
                EXPECT_EQ(*cancelled, DenseVectors(1));
            w.page.release();
            EXPECT_TRUE(co_await w.settle([&] { return other.has_value(); }));
            if (other)
                EXPECT_EQ(*other, modelOf({"shared"}));
            EXPECT_EQ(w.page.requests, (std::vector<Texts>{{"warm"}, {"shared"}}));
        });
    }
}

TEST(EmbeddingService, ReadinessThatDoesNotComeInTimeGivesCachedVectorsOnly)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        w.page.probeMode = Mode::Silent;
        EmbedOptions briefly{.wait = true, .timeoutMs = 30};
        DenseVectors vectors = co_await embed(w, briefly, "text");
        EXPECT_EQ(vectors, DenseVectors(1));
        EXPECT_FALSE(w.service.isReady());
        // A slow model is not a failed one: the service stays on, merely not ready.
        EXPECT_FALSE(w.service.isDisabled());
        EXPECT_TRUE(w.page.requests.empty());
        // The probe in flight is shared: a second caller does not probe again.
        co_await embed(w, briefly, "text");
        // The first caller's time-out did not end the probe, so the second waits on the same one
        // until its own 30 ms are up.
        EXPECT_EQ(w.page.probes.size(), 1u);
    });
}

TEST(EmbeddingService, TheModelsErrorGivesNoVectorsAndALaterCallProbesAgain)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        w.page.probeMode = Mode::ModelError;
        DenseVectors first = co_await embedWaiting(w, "text");
        EXPECT_EQ(first, DenseVectors(1));
        // The model's error ends this attempt only. The service stays on, so the next waiting call
        // sends a second probe, and a third succeeds once the page answers.
        EXPECT_FALSE(w.service.isDisabled());
        DenseVectors second = co_await embedWaiting(w, "text");
        EXPECT_EQ(second, DenseVectors(1));
        EXPECT_EQ(w.page.probes.size(), 2u);
        w.page.probeMode = Mode::Answer;
        DenseVectors loaded = co_await embedWaiting(w, "text");
        EXPECT_EQ(loaded, modelOf({"text"}));
    });
}

TEST(EmbeddingService, AFailedWorkerLeavesCachedVectorsOnlyUntilAPageAttachesAgain)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        co_await embedWaiting(w, "kept");
        w.page.requestMode = Mode::WorkerFailed;
        DenseVectors failed = co_await embedWaiting(w, "lost");
        EXPECT_EQ(failed, DenseVectors(1));
        EXPECT_TRUE(w.service.isDisabled());
        EXPECT_FALSE(w.service.semanticReady());

        // The page could answer again from here on, so the missing vector for "lost" shows that
        // the service itself has stopped asking.
        w.page.requestMode = Mode::Answer;
        DenseVectors cachedOnly = co_await embedWaiting(w, "kept", "lost");
        EXPECT_EQ(cachedOnly, (DenseVectors{letterModel("kept"), std::nullopt}));
        w.service.warmEmbedder();
        // The two requests are "kept" and the failed "lost". Neither the later call nor
        // warmEmbedder adds a request or a probe.
        EXPECT_EQ(w.page.requests.size(), 2u);
        EXPECT_EQ(w.page.probes.size(), 1u);

        co_await w.attach();  // the page reloaded
        EXPECT_FALSE(w.service.isDisabled());
        // "lost" was never cached, so a vector for it proves that attaching put the service back
        // to work.
        DenseVectors again = co_await embedWaiting(w, "lost");
        EXPECT_EQ(again, modelOf({"lost"}));
    });
}

TEST(EmbeddingService, WithoutAPageNothingIsAskedAndTheServiceStaysOn)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        DenseVectors vectors = co_await embedWaiting(w, "text");
        EXPECT_EQ(vectors, DenseVectors(1));
        w.service.warmEmbedder();
        EXPECT_TRUE(w.page.probes.empty());
        // Having no page is not a failure, so a page that attaches later need not clear a disabled
        // state.
        EXPECT_FALSE(w.service.isDisabled());
        DenseVectors none = co_await embedWaiting(w);
        EXPECT_TRUE(none.empty());
    });
}

TEST(EmbeddingService, TextsTheModelGaveNoVectorAreNotCached)
{
    inWorld([](EmbeddingWorld& w) -> asio::awaitable<void> {
        co_await w.attach();
        DenseVectors vectors = co_await embedWaiting(w, "<none>", "some");
        EXPECT_EQ(vectors, (DenseVectors{std::nullopt, letterModel("some")}));
        EXPECT_FALSE(w.service.getCachedEmbedding("<none>"));
        co_await embedWaiting(w, "<none>");
        EXPECT_EQ(w.page.requests.size(), 2u);
    });
}

} // namespace
} // namespace zornes::embedding
