#include "core/embedding/embedding_service.hpp"

#include "core/foundation/wake_list.hpp"
#include "core/foundation/logger.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

namespace asio = boost::asio;

namespace zornes::embedding {

namespace {

constexpr std::string_view EMBEDDING_SERVICE_LOG = "[embeddingService]";

asio::steady_timer::time_point deadlineAfter(int64_t ms)
{
    return asio::steady_timer::clock_type::now() + std::chrono::milliseconds(std::max<int64_t>(ms, 0));
}

bool passed(asio::steady_timer::time_point deadline)
{
    return asio::steady_timer::clock_type::now() >= deadline;
}

} // namespace

/// The one readiness probe in flight: an empty request, answered once the page's model has loaded.
struct EmbeddingService::Probe {
    bool done = false;
    WakeList waiters;
};

/// A key asked of the page: its vector once the answer came (none when it brought none).
struct EmbeddingService::InFlight {
    bool done = false;
    std::optional<DenseVector> vector;
    WakeList waiters;
};

EmbeddingService::EmbeddingService(page_services::PageServiceChannel& page, asio::any_io_executor executor)
    : m_page(page), m_executor(std::move(executor)), m_generation(page.attachments())
{
}

EmbeddingService::~EmbeddingService()
{
    *m_alive = false;
}

void EmbeddingService::followPage()
{
    if (m_page.attachments() == m_generation)
        return;
    m_generation = m_page.attachments();
    m_ready = false;
    m_disabled = false;
    dropProbe();
}

void EmbeddingService::dropProbe()
{
    if (auto probe = std::exchange(m_probe, nullptr)) {
        probe->done = true;
        probe->waiters.wakeAll();
    }
}

bool EmbeddingService::isReady() const
{
    return m_ready && m_generation == m_page.attachments();
}

bool EmbeddingService::isDisabled() const
{
    return m_disabled && m_generation == m_page.attachments();
}

bool EmbeddingService::workerAvailable() const
{
    return m_page.available(EMBED_SERVICE);
}

std::optional<DenseVector> EmbeddingService::getCachedEmbedding(std::string_view text) const
{
    return m_cache.get(cacheKey(text));
}

void EmbeddingService::warmEmbedder()
{
    followPage();
    startProbe();
}

void EmbeddingService::startProbe()
{
    if (m_ready || m_disabled || m_probe || !workerAvailable())
        return;
    m_probe = std::make_shared<Probe>();
    asio::co_spawn(m_executor, runProbe(m_probe, m_alive), asio::detached);
}

asio::awaitable<void> EmbeddingService::runProbe(std::shared_ptr<Probe> probe, std::shared_ptr<bool> alive)
{
    uint64_t generation = m_generation;
    auto answer = co_await ask({}, kReadinessTimeoutMs);
    if (!*alive)
        co_return;
    if (probe == m_probe) {
        if (answer && generation == m_generation && !m_disabled)
            m_ready = true;
        // A failed probe is forgotten, so that a later caller probes again.
        m_probe.reset();
    }
    probe->done = true;
    probe->waiters.wakeAll();
}

asio::awaitable<bool> EmbeddingService::awaitReady(int64_t timeoutMs)
{
    startProbe();
    auto deadline = deadlineAfter(timeoutMs);
    // One probe is waited for; after its failure a later call probes again.
    if (auto probe = m_probe) {
        while (!probe->done && !passed(deadline))
            co_await probe->waiters.waitUntil(m_executor, deadline);
    }
    co_return m_ready && !m_disabled;
}

asio::awaitable<std::optional<std::vector<DenseVector>>> EmbeddingService::ask(std::vector<std::string> texts,
                                                                              int64_t timeoutMs)
{
    std::size_t count = texts.size();
    uint64_t generation = m_generation;
    auto alive = m_alive;
    Json params = Json::object();
    params["texts"] = std::move(texts);
    Json answer;
    try {
        answer = co_await m_page.request(EMBED_SERVICE, std::move(params), std::chrono::milliseconds(timeoutMs));
    } catch (const CoreError& e) {
        if (!*alive)
            co_return std::nullopt;
        if (e.code() == WORKER_FAILED && generation == m_generation)
            fail(e.what());
        else if (count == 0)
            log::warn(EMBEDDING_SERVICE_LOG, "the sentence model did not become ready: {}", e.what());
        else
            log::warn(EMBEDDING_SERVICE_LOG, "embedding {} text(s) failed: {}", count, e.what());
        co_return std::nullopt;
    }
    if (!*alive)
        co_return std::nullopt;
    if (answer.is_object() && answer.contains("error")) {
        log::warn(EMBEDDING_SERVICE_LOG, "the sentence model answered an error: {}",
                  answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump());
        co_return std::nullopt;
    }
    if (!answer.is_object() || !answer.contains("vectors") || !answer["vectors"].is_array()) {
        log::warn(EMBEDDING_SERVICE_LOG, "the page answered without vectors");
        co_return std::nullopt;
    }
    std::vector<DenseVector> vectors;
    for (const Json& entry : answer["vectors"])
        vectors.push_back(decodeDenseVector(entry).value_or(DenseVector{}));
    if (generation == m_generation && !m_disabled)
        m_ready = true;
    co_return vectors;
}

void EmbeddingService::fail(const std::string& message)
{
    log::warn(EMBEDDING_SERVICE_LOG, "the embedding worker failed; semantic similarity is off until the page reloads: {}", message);
    m_disabled = true;
    m_ready = false;
    dropProbe();
}

asio::awaitable<DenseVectors> EmbeddingService::embedTexts(std::vector<std::string> texts, int64_t waitMs)
{
    co_return co_await embedTexts(std::move(texts), EmbedOptions{.wait = true, .timeoutMs = waitMs});
}

asio::awaitable<std::optional<DenseVector>> EmbeddingService::embedText(std::string text, EmbedOptions options)
{
    std::vector<std::string> one;
    one.push_back(std::move(text));
    DenseVectors vectors = co_await embedTexts(std::move(one), options);
    co_return std::move(vectors.front());
}

asio::awaitable<DenseVectors> EmbeddingService::embedTexts(std::vector<std::string> texts, EmbedOptions options)
{
    followPage();
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    DenseVectors result(texts.size());
    bool anyMiss = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        keys.push_back(cacheKey(texts[i]));
        result[i] = m_cache.get(keys[i]);
        anyMiss = anyMiss || !result[i];
    }
    if (m_disabled || !anyMiss || !workerAvailable())
        co_return result;
    if (!m_ready) {
        if (!options.wait) {
            // A caller that does not wait only starts the warm-up; its texts are not sent.
            startProbe();
            co_return result;
        }
        if (!co_await awaitReady(options.timeoutMs.value_or(kReadinessTimeoutMs)))
            co_return result;
    }

    // The misses, each key once: asked now, or joined when another caller already asked for it.
    int64_t timeoutMs = options.timeoutMs.value_or(kRequestTimeoutMs);
    auto deadline = deadlineAfter(timeoutMs);
    std::vector<std::string> askTexts;
    std::vector<std::string> askKeys;
    std::unordered_map<std::string, std::shared_ptr<InFlight>> wanted;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (result[i] || wanted.contains(keys[i]))
            continue;
        if (auto cached = m_cache.get(keys[i])) {
            result[i] = std::move(cached);
            continue;
        }
        if (auto it = m_inFlight.find(keys[i]); it != m_inFlight.end()) {
            wanted.emplace(keys[i], it->second);
            continue;
        }
        auto entry = std::make_shared<InFlight>();
        m_inFlight.emplace(keys[i], entry);
        wanted.emplace(keys[i], entry);
        askTexts.push_back(texts[i]);
        askKeys.push_back(keys[i]);
    }

    if (!askTexts.empty()) {
        auto vectors = co_await ask(std::move(askTexts), timeoutMs);
        for (std::size_t k = 0; k < askKeys.size(); ++k) {
            auto entry = wanted[askKeys[k]];
            if (vectors && k < vectors->size() && !(*vectors)[k].empty()) {
                m_cache.store(askKeys[k], (*vectors)[k]);
                entry->vector = std::move((*vectors)[k]);
            }
            entry->done = true;
            entry->waiters.wakeAll();
            if (auto it = m_inFlight.find(askKeys[k]); it != m_inFlight.end() && it->second == entry)
                m_inFlight.erase(it);
        }
    }
    for (auto& [key, entry] : wanted) {
        while (!entry->done && !passed(deadline))
            co_await entry->waiters.waitUntil(m_executor, deadline);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (result[i])
            continue;
        if (auto it = wanted.find(keys[i]); it != wanted.end() && it->second->vector)
            result[i] = it->second->vector;
    }
    co_return result;
}

} // namespace zornes::embedding
