/*
 * Adapts the embedding service to the function types the planner and the merger call. Each factory
 * returns a coroutine lambda holding a reference to the service, so the service must outlive the
 * returned function. The two embedders share the wait options and the widening step, and differ
 * when no vector came back: one falls back to lexical vectors, the other returns none. The pair
 * scorer decides pair by pair, so one result can mix cosine and token scores.
 */
#include "core/embedding/embedding_similarity.hpp"

#include "core/engine/token_jaccard.hpp"
#include "core/planning/angle_dedupe.hpp"

#include <cmath>

namespace zornes::embedding {

namespace {

/// The vectors widened to the planner's precision; none when not one came back.
std::optional<planning::SignatureVectors> widened(const DenseVectors& dense)
{
    planning::SignatureVectors vectors;
    bool any = false;
    for (const auto& vector : dense) {
        any = any || vector.has_value();
        // A missing vector keeps its place as an empty entry, so index i still belongs to text i.
        vectors.push_back(vector ? std::optional(std::vector<double>(vector->begin(), vector->end())) : std::nullopt);
    }
    if (!any)
        return std::nullopt;
    return vectors;
}

/// A positive wait bounds readiness and the request; none asks without waiting for the warm-up.
EmbedOptions optionsFor(int64_t waitMs, CancelSignal signal)
{
    if (waitMs > 0)
        return EmbedOptions{.wait = true, .timeoutMs = waitMs, .signal = std::move(signal)};
    return EmbedOptions{.signal = std::move(signal)};
}

} // namespace

planning::SignatureEmbedder signatureEmbedder(EmbeddingService& service)
{
    return [&service](std::vector<std::string> texts, int64_t waitMs,
                      CancelSignal signal) -> boost::asio::awaitable<std::optional<planning::SignatureVectors>> {
        service.warmEmbedder();
        // The texts are passed without a move because the lexical fallback below reads them after
        // the await.
        DenseVectors dense = co_await service.embedTexts(texts, optionsFor(waitMs, std::move(signal)));
        std::optional<planning::SignatureVectors> vectors = widened(dense);
        if (!vectors)
            co_return planning::lexicalSignatureVectors(texts);
        co_return vectors;
    };
}

planning::SignatureEmbedder sentenceEmbedder(EmbeddingService& service)
{
    return [&service](std::vector<std::string> texts, int64_t waitMs,
                      CancelSignal signal) -> boost::asio::awaitable<std::optional<planning::SignatureVectors>> {
        DenseVectors dense = co_await service.embedTexts(std::move(texts), optionsFor(waitMs, std::move(signal)));
        co_return widened(dense);
    };
}

engine::SimilarityFn pairSimilarity(EmbeddingService& service, int64_t waitMs)
{
    return [&service, waitMs](const engine::StatementPairs& pairs) -> boost::asio::awaitable<std::vector<double>> {
        std::vector<std::string> texts;
        texts.reserve(pairs.size() * 2);
        for (const auto& [a, b] : pairs) {
            texts.push_back(a);
            texts.push_back(b);
        }
        DenseVectors vectors = co_await service.embedTexts(std::move(texts), waitMs);
        std::vector<double> scores;
        scores.reserve(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // Pair i put its texts at 2i and 2i+1, so pair 3 reads vectors 6 and 7; this needs one
            // entry per text, in order.
            const auto& a = vectors[2 * i];
            const auto& b = vectors[2 * i + 1];
            // NAN stands for a missing vector, so the one isfinite test sends both that case and a
            // non-finite cosine to the token score.
            double score = a && b ? cosineDense(*a, *b) : NAN;
            scores.push_back(std::isfinite(score) ? score : engine::tokenJaccard(pairs[i].first, pairs[i].second));
        }
        co_return scores;
    };
}

} // namespace zornes::embedding
