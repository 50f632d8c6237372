#include "core/embedding/embedding_service.hpp"

#include "core/foundation/wake_list.hpp"
#include "core/foundation/logger.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <set>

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

bool isCancelled(const CancelSignal& signal)
{
    return signal && signal->cancelled();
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

asio::awaitable<bool> EmbeddingService::awaitReady(int64_t timeoutMs, const CancelSignal& signal)
{
    startProbe();
    // One probe is waited for; after its failure a later call probes again.
    if (auto probe = m_probe)
        co_await waitOn(probe->waiters, [probe] { return probe->done; }, deadlineAfter(timeoutMs), signal);
    co_return m_ready && !m_disabled;
}

asio::awaitable<void> EmbeddingService::waitOn(WakeList& waiters, std::function<bool()> done,
                                               asio::steady_timer::time_point deadline, const CancelSignal& signal)
{
    if (isCancelled(signal))
        co_return;
    CancelSource::Registration wake;
    if (signal)
        wake = signal->onCancel([&waiters](const std::string&) { waiters.wakeAll(); });
    while (!done() && !passed(deadline) && !isCancelled(signal))
        co_await waiters.waitUntil(m_executor, deadline);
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

asio::awaitable<DenseVectors> EmbeddingService::embedTexts(std::vector<std::string> texts, int64_t waitMs,
                                                          CancelSignal signal)
{
    co_return co_await embedTexts(std::move(texts),
                                  EmbedOptions{.wait = true, .timeoutMs = waitMs, .signal = std::move(signal)});
}

asio::awaitable<std::optional<DenseVector>> EmbeddingService::embedText(std::string text, EmbedOptions options)
{
    std::vector<std::string> one;
    one.push_back(std::move(text));
    DenseVectors vectors = co_await embedTexts(std::move(one), options);
    co_return std::move(vectors.front());
}

asio::awaitable<void> EmbeddingService::fetch(std::vector<std::string> texts, std::vector<std::string> keys,
                                              std::vector<std::shared_ptr<InFlight>> entries, int64_t timeoutMs,
                                              std::shared_ptr<bool> alive)
{
    std::optional<std::vector<DenseVector>> vectors;
    if (*alive) {
        try {
            vectors = co_await ask(std::move(texts), timeoutMs);
        } catch (const std::exception& e) {
            log::warn(EMBEDDING_SERVICE_LOG, "embedding {} text(s) failed: {}", keys.size(), e.what());
        }
    }
    // The entries belong to their waiters: they are settled even when the service is gone.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto& entry = entries[k];
        if (*alive) {
            if (vectors && k < vectors->size() && !(*vectors)[k].empty()) {
                m_cache.store(keys[k], (*vectors)[k]);
                entry->vector = std::move((*vectors)[k]);
            }
            if (auto it = m_inFlight.find(keys[k]); it != m_inFlight.end() && it->second == entry)
                m_inFlight.erase(it);
        }
        entry->done = true;
        entry->waiters.wakeAll();
    }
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
    if (m_disabled || !anyMiss || !workerAvailable() || isCancelled(options.signal))
        co_return result;
    if (!m_ready) {
        if (!options.wait) {
            // A caller that does not wait only starts the warm-up; its texts are not sent.
            startProbe();
            co_return result;
        }
        if (!co_await awaitReady(options.timeoutMs.value_or(kReadinessTimeoutMs), options.signal) ||
            isCancelled(options.signal))
            co_return result;
    }

    // The misses, each key once: asked now, or joined when another caller already asked for it.
    int64_t timeoutMs = options.timeoutMs.value_or(kRequestTimeoutMs);
    auto deadline = deadlineAfter(timeoutMs);
    std::vector<std::string> askTexts;
    std::vector<std::string> askKeys;
    std::vector<std::shared_ptr<InFlight>> askEntries;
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
        askEntries.push_back(entry);
    }

    // The request runs on its own, so a cancelled asker leaves it to the callers that joined it. The
    // asker waits for its own texts as long as the request may take; a joiner until its own deadline.
    const std::set<std::shared_ptr<InFlight>> asked(askEntries.begin(), askEntries.end());
    if (!askTexts.empty())
        asio::co_spawn(m_executor,
                       fetch(std::move(askTexts), std::move(askKeys), std::move(askEntries), timeoutMs, m_alive),
                       asio::detached);
    for (auto& [key, entry] : wanted)
        co_await waitOn(entry->waiters, [entry] { return entry->done; },
                        asked.contains(entry) ? asio::steady_timer::time_point::max() : deadline, options.signal);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (result[i])
            continue;
        if (auto it = wanted.find(keys[i]); it != wanted.end() && it->second->vector)
            result[i] = it->second->vector;
    }
    co_return result;
}

} // namespace zornes::embedding
