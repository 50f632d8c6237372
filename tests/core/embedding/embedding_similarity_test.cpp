// The service as the merger's pair similarity and the angle planner's signature
// embedder: sentence vectors where the page gives them, the lexical measures
// where it does not.
#include "core/embedding/embedding_similarity.hpp"
#include "core/engine/token_jaccard.hpp"
#include "core/planning/angle_dedupe.hpp"
#include "embedding_test_page.hpp"

#include "fakes/run_async.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;

namespace zornes::embedding {
namespace {

TEST(EmbeddingSimilarity, PairsScoreByCosineWhereBothHaveVectorsElseByTokenJaccard)
{
    const engine::StatementPairs pairs = {
        {"The cache is enabled by default.", "The cache is not enabled by default."},
        {"<none>", "The cache is enabled."},
    };
    struct Case {
        const char* name;
        bool attached;
        std::vector<double> expected;
    };
    // The fallback is decided pair by pair: with a page, one call returns a cosine for the first
    // pair and a token score for the second.
    const std::vector<Case> cases = {
        {"page attached", true,
         {cosineDense(letterModel(pairs[0].first), letterModel(pairs[0].second)),
          engine::tokenJaccard(pairs[1].first, pairs[1].second)}},
        {"no page", false,
         {engine::tokenJaccard(pairs[0].first, pairs[0].second), engine::tokenJaccard(pairs[1].first, pairs[1].second)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
            EmbeddingWorld w(executor);
            if (c.attached)
                co_await w.attach();
            std::vector<double> scores = co_await pairSimilarity(w.service)(pairs);
            EXPECT_EQ(scores.size(), c.expected.size());
            // Bounded by both sizes, since a failed size check above does not stop the test and
            // indexing past either end would be undefined.
            for (size_t i = 0; i < scores.size() && i < c.expected.size(); ++i)
                EXPECT_NEAR(scores[i], c.expected[i], 1e-9) << i;
            // The sentence vectors differ from the word overlap, so the case tells them apart.
            EXPECT_NE(cosineDense(letterModel(pairs[0].first), letterModel(pairs[0].second)),
                      engine::tokenJaccard(pairs[0].first, pairs[0].second));
            // All statements went in one request.
            EXPECT_EQ(w.page.requests.size(), c.attached ? 1u : 0u);
            co_await w.finish();
        });
    }
}

TEST(EmbeddingSimilarity, SignaturesGetSentenceVectorsOrTheirLexicalVectorsWithoutAPage)
{
    const std::vector<std::string> signatures = {"glass depth · parallax", "paper cutout · shadow theater"};
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "page attached" : "no page");
        fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
            EmbeddingWorld w(executor);
            if (attached)
                co_await w.attach();
            auto vectors = co_await signatureEmbedder(w.service)(signatures, 8'000, nullptr);
            EXPECT_TRUE(vectors);
            if (vectors && attached) {
                DenseVector first = letterModel(signatures[0]);
                // The page's floats are widened to double, which is exact, so the vectors can be
                // compared for equality without a tolerance.
                EXPECT_EQ((*vectors)[0], std::vector<double>(first.begin(), first.end()));
                EXPECT_EQ(w.page.probes.size(), 1u);
            } else if (vectors) {
                // Without a page the result still has a value: the lexical vectors stand in, and
                // the caller is not told to do without.
                EXPECT_EQ(*vectors, planning::lexicalSignatureVectors(signatures));
            }
            co_await w.finish();
        });
    }
}

TEST(EmbeddingSimilarity, AskingWithoutWaitingGetsSentenceVectorsOnceTheModelIsReady)
{
    const std::vector<std::string> signatures = {"glass depth · parallax", "paper cutout · shadow theater"};
    fakes::runAsync([&signatures](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        EmbeddingWorld w(executor);
        co_await w.attach();
        // A first caller that waits brings the model up.
        std::vector<std::string> warming = {"warm the model"};
        // Readiness has to come first: a call that does not wait would otherwise only start the
        // warm-up and return no sentence vectors.
        co_await w.service.embedTexts(warming, 8'000);
        // From now on the model answers a little later, as a real one does.
        w.page.requestMode = fakes::FakeEmbeddingPage::Mode::Hold;
        asio::steady_timer later(executor);
        // The lambda is kept in a named variable because its coroutine reads the captures through
        // the lambda object, which must outlive it. The timer and the world are captured by
        // reference too, so they must last until both releases are done.
        auto answerLater = [&]() -> asio::awaitable<void> {
            // One release for each of the two calls below, about 50 ms and 100 ms from the start.
            // The second call goes out only after the first has been answered, so each release
            // finds one request held.
            for (int i = 0; i < 2; ++i) {
                later.expires_after(std::chrono::milliseconds(50));
                co_await later.async_wait(asio::use_awaitable);
                w.page.release();
            }
        };
        asio::co_spawn(executor, answerLater(), asio::detached);
        DenseVector first = letterModel(signatures[0]);
        // Not waiting applies to the model's readiness, not to the answer. With the model up, the
        // call stays until the held request is released, and the exact match shows that it did not
        // fall back to lexical vectors.
        auto signatureVectors = co_await signatureEmbedder(w.service)(signatures, planning::kEmbedWithoutWaiting, nullptr);
        EXPECT_TRUE(signatureVectors);
        if (signatureVectors) {
            EXPECT_EQ((*signatureVectors)[0], std::vector<double>(first.begin(), first.end()));
        }
        // A text not asked for before, so the cache cannot answer it and a second request has to
        // go out.
        std::vector<std::string> query = {"a fresh memory query"};
        auto sentenceVectors = co_await sentenceEmbedder(w.service)(query, planning::kEmbedWithoutWaiting, nullptr);
        // The outer optional is tested before its first element is read. Here each text has an
        // optional of its own, so the check covers both levels.
        EXPECT_TRUE(sentenceVectors && (*sentenceVectors)[0].has_value());
        co_await w.finish();
    });
}

} // namespace
} // namespace zornes::embedding
