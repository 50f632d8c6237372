// Probing a base for a runtime and auto-detection over the usual local ports, single-flight: callers
// that ask while a detection runs share it. Members of `RuntimeClient`; core thread only.
#include "core/runtime/runtime_detection.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/cancellable.hpp"
#include "core/runtime/runtime_wire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace zornes::runtime {

namespace asio = boost::asio;

namespace {

constexpr std::string_view RUNTIME_DETECTION_LOG = "[kestrivelRuntime]";

} // namespace

std::vector<std::string> autoDetectCandidates(const std::string& savedBase)
{
    std::vector<std::string> raw = {savedBase,
                                    std::string(DEFAULT_BASE_URL),
                                    "http://localhost:8088/v1",
                                    "http://[::1]:8088/v1",
                                    "http://localhost:8787/v1",
                                    "http://127.0.0.1:8787/v1",
                                    "http://localhost:11434/v1",
                                    "http://127.0.0.1:11434/v1"};
    std::vector<std::string> out;
    for (const auto& candidate : raw) {
        std::string base = normalizeKestrivelBaseUrl(candidate);
        if (std::find(out.begin(), out.end(), base) == out.end())
            out.push_back(base);
    }
    return out;
}

asio::awaitable<bool> RuntimeClient::probe(std::string rawBase, CancelSignal signal)
{
    const std::string base = normalizeKestrivelBaseUrl(rawBase);
    const auto origin = urlOrigin(base);
    if (!origin)
        co_return false;
    // Any local server may answer a health check; only the runtime lists its own modes.
    net::HttpRequest http;
    http.url = base + "/models";
    http.headers = baseHeaders("auto", m_deps.connection.keyFor(*origin));
    http.connectTimeout = PROBE_TIMEOUT;
    http.totalTimeout = PROBE_TIMEOUT;
    http.maxRedirects = 0;
    http.bodyLimit = 1024u * 1024u;
    http.errorBodyLimit = 4096;
    Json body;
    try {
        net::HttpResponse response = co_await gateway::cancellable(signal, m_deps.http.fetch(std::move(http)));
        if (!response.ok())
            co_return false;
        body = parseJsonOrDiscarded(co_await gateway::cancellable(signal, response.text()));
    } catch (const gateway::CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return false;
    }
    const Json& data = listAt(body, "data");
    if (data.is_array())
        for (const auto& entry : data)
            if (auto id = textField(entry, "id"); id && isRuntimeModelEntryId(*id))
                co_return true;
    co_return false;
}

asio::awaitable<std::optional<FoundRuntime>> RuntimeClient::autoDetect(CancelSignal signal, DetectedBase use)
{
    auto found = co_await sharedDetection(signal);
    if (!found)
        co_return std::nullopt;
    if (*found == m_deps.connection.baseUrl() || use == DetectedBase::Save || !m_deps.connection.baseSetByUser()) {
        if (*found != m_deps.connection.baseUrl())
            m_deps.connection.setDetectedBaseUrl(*found);
        log::info(RUNTIME_DETECTION_LOG, "runtime found at {}", urlOrigin(*found).value_or(*found));
        setConnected(true);
        co_return FoundRuntime{*found, true};
    }
    log::info(RUNTIME_DETECTION_LOG, "a runtime answers at {}; the base set in Settings is kept",
              urlOrigin(*found).value_or(*found));
    co_return FoundRuntime{*found, false};
}

asio::awaitable<std::optional<std::string>> RuntimeClient::sharedDetection(CancelSignal signal)
{
    gateway::throwIfCancelled(signal);
    auto executor = co_await asio::this_coro::executor;
    auto detection = m_detection;
    if (!detection) {
        detection = m_detection = std::make_shared<Detection>();
        asio::co_spawn(executor, runDetection(detection, m_alive), asio::detached);
    }

    // The last waiter to leave before the detection ends stops it, so a later caller starts afresh.
    struct Leave {
        RuntimeClient& client;
        std::shared_ptr<Detection> detection;
        ~Leave()
        {
            if (--detection->waiting > 0 || detection->done)
                return;
            if (client.m_detection == detection)
                client.m_detection.reset();
            detection->cancel->cancel();
        }
    };
    ++detection->waiting;
    Leave leave{*this, detection};
    CancelSource::Registration wake;
    if (signal)
        wake = signal->onCancel([detection](const std::string&) { detection->waiters.wakeAll(); });
    while (!detection->done && !(signal && signal->cancelled()))
        co_await detection->waiters.waitUntil(executor, asio::steady_timer::time_point::max());
    if (!detection->done)
        throw gateway::CancelledError(signal->reason());
    if (detection->failure)
        std::rethrow_exception(detection->failure);
    co_return detection->found;
}

asio::awaitable<void> RuntimeClient::runDetection(std::shared_ptr<Detection> detection, std::shared_ptr<bool> alive)
{
    try {
        detection->found = co_await probeCandidates(detection->cancel);
    } catch (...) {
        detection->failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (!detection->found && !detection->failure)
        setConnected(false);
    detection->done = true;
    if (m_detection == detection)
        m_detection.reset();
    detection->waiters.wakeAll();
}

asio::awaitable<std::optional<std::string>> RuntimeClient::probeCandidates(CancelSignal signal)
{
    const std::string saved = m_deps.connection.baseUrl();
    for (const auto& candidate : m_deps.candidates ? m_deps.candidates(saved) : autoDetectCandidates(saved)) {
        gateway::throwIfCancelled(signal);
        if (co_await probe(candidate, signal))
            co_return normalizeKestrivelBaseUrl(candidate);
    }
    co_return std::nullopt;
}

} // namespace zornes::runtime
