#pragma once
// EmbeddingService: sentence vectors for every caller that compares texts by
// meaning (angle de-duplication, the merger's contradictions, findings, web
// sources, memory). The model runs in the page, reached through the page
// service "embed.texts" {texts} → {vectors} | {error}; the core keeps the
// cache of vectors by normalised text, one shared readiness probe, the
// time-outs, and the disabled state a failed page worker leaves until a page
// attaches again. Nothing raises: a text without a vector is none, and each
// caller takes its own lexical fallback. A cancelled caller stops waiting at
// once with what it has; a request it made still answers the callers that
// joined it and fills the cache. Core thread only.
//
// What callers use:
//   embedTexts(texts, waitMs)      waits up to waitMs for the model (readiness, then the request);
//   embedTexts(texts, {.wait = false})  cached vectors only while the model warms (and starts the warm-up);
//   embedText, getCachedEmbedding, warmEmbedder, semanticReady / isReady, isDisabled;
//   cosineDense (dense_vector.hpp) to compare two vectors;
//   the lexical measures: tokenize, embed, cosineSim, queryKeywords (planning/lexical_similarity.hpp)
//   and tokenJaccard (engine/token_jaccard.hpp).

#include "core/embedding/dense_vector.hpp"
#include "core/embedding/embedding_cache.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/wake_list.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zornes::page_services {
class PageServiceChannel;
}

namespace zornes::embedding {

/// The page service that embeds texts.
inline constexpr const char* EMBED_SERVICE = "embed.texts";
/// The page's error code when its worker failed or the page has no workers: the service turns off.
inline constexpr const char* WORKER_FAILED = "worker_failed";

inline constexpr int64_t kReadinessTimeoutMs = 120'000;
inline constexpr int64_t kRequestTimeoutMs = 15'000;

/// One entry per text, in order; none for a text that got no vector.
using DenseVectors = std::vector<std::optional<DenseVector>>;

struct EmbedOptions {
    /// Wait for the model to be ready; without it, only cached vectors come back until it is.
    bool wait = false;
    /// Bounds the readiness wait and then the request (defaults 120,000 and 15,000 ms).
    std::optional<int64_t> timeoutMs;
    /// Cancelling it ends the call's waits at once: it returns the cached vectors only.
    CancelSignal signal;
};

class EmbeddingService {
public:
    EmbeddingService(page_services::PageServiceChannel& page, boost::asio::any_io_executor executor);
    ~EmbeddingService();

    EmbeddingService(const EmbeddingService&) = delete;
    EmbeddingService& operator=(const EmbeddingService&) = delete;

    boost::asio::awaitable<DenseVectors> embedTexts(std::vector<std::string> texts, EmbedOptions options = {});
    /// Waits for the model at most `waitMs`, for readiness and again for the request.
    boost::asio::awaitable<DenseVectors> embedTexts(std::vector<std::string> texts, int64_t waitMs,
                                                    CancelSignal signal = nullptr);
    boost::asio::awaitable<std::optional<DenseVector>> embedText(std::string text, EmbedOptions options = {});

    /// A copy of the cached vector of `text`, without asking the page.
    std::optional<DenseVector> getCachedEmbedding(std::string_view text) const;
    /// Starts the readiness probe (loading the model in the page) without waiting for it.
    void warmEmbedder();

    /// The page's model answered with vectors.
    bool semanticReady() const { return isReady(); }
    bool isReady() const;
    /// A page worker failed; stays so until a page attaches again.
    bool isDisabled() const;

private:
    struct Probe;
    struct InFlight;

    /// Forgets readiness and the disabled state when another page attached.
    void followPage();
    bool workerAvailable() const;
    void startProbe();
    boost::asio::awaitable<void> runProbe(std::shared_ptr<Probe> probe, std::shared_ptr<bool> alive);
    /// Waits for readiness at most `timeoutMs` or until `signal` is cancelled; true once ready.
    boost::asio::awaitable<bool> awaitReady(int64_t timeoutMs, const CancelSignal& signal);
    /// Parks the caller on `waiters` until `done` holds, `deadline` passes or `signal` is cancelled.
    boost::asio::awaitable<void> waitOn(WakeList& waiters, std::function<bool()> done,
                                        boost::asio::steady_timer::time_point deadline, const CancelSignal& signal);
    /// Asks the page for `texts` and settles their entries, for the asker and every caller that joined.
    boost::asio::awaitable<void> fetch(std::vector<std::string> texts, std::vector<std::string> keys,
                                       std::vector<std::shared_ptr<InFlight>> entries, int64_t timeoutMs,
                                       std::shared_ptr<bool> alive);
    /// One request to the page; its vectors (an empty one for each unreadable entry) or none.
    boost::asio::awaitable<std::optional<std::vector<DenseVector>>> ask(std::vector<std::string> texts,
                                                                       int64_t timeoutMs);
    void fail(const std::string& message);
    /// Ends the probe in flight for its waiters; its answer, when it comes, changes nothing.
    void dropProbe();

    page_services::PageServiceChannel& m_page;
    boost::asio::any_io_executor m_executor;
    EmbeddingCache m_cache;
    bool m_ready = false;
    bool m_disabled = false;
    /// The page attachment the states above belong to.
    uint64_t m_generation = 0;
    std::shared_ptr<Probe> m_probe;
    /// Keys asked of the page and not answered yet: a later caller joins instead of asking again.
    std::unordered_map<std::string, std::shared_ptr<InFlight>> m_inFlight;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zornes::embedding
