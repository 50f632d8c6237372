// The core's client of the page service "localEngine".
#include "core/local_models/local_engine_client.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace zornes::local_models {

namespace {

constexpr std::string_view LOCAL_ENGINE_CLIENT_LOG = "[localEngineClient]";

Json operation(std::string_view op)
{
    Json params = Json::object();
    params["op"] = op;
    return params;
}

} // namespace

LocalEngineClient::LocalEngineClient(page_services::PageServiceChannel& page, LocalEngineWaits waits)
    : m_page(page), m_waits(waits)
{
}

bool LocalEngineClient::attached() const
{
    return m_page.available(LOCAL_ENGINE_SERVICE);
}

uint64_t LocalEngineClient::pageGeneration() const
{
    return m_page.attachments();
}

boost::asio::awaitable<EngineStatus> LocalEngineClient::status(CancelSignal signal)
{
    auto asking = m_page.request(LOCAL_ENGINE_SERVICE, operation("status"), m_waits.status, std::move(signal));
    Json answer = co_await std::move(asking);
    EngineStatus status;
    if (answer.is_object()) {
        status.residentModelId = textField(answer, "residentModelId");
        status.loading = flagField(answer, "loading");
        status.generating = flagField(answer, "generating");
    }
    co_return status;
}

boost::asio::awaitable<bool> LocalEngineClient::isModelCached(std::string modelId, CancelSignal signal)
{
    Json params = operation("isModelCached");
    params["modelId"] = modelId;
    bool cached = false;
    try {
        auto asking = m_page.request(LOCAL_ENGINE_SERVICE, std::move(params), m_waits.cacheCheck, signal);
        Json answer = co_await std::move(asking);
        cached = answer.is_object() && flagField(answer, "cached");
    } catch (const CoreError& error) {
        log::warn(LOCAL_ENGINE_CLIENT_LOG, "the cache check of {} failed: {}", modelId, error.what());
    }
    co_return cached;
}

boost::asio::awaitable<std::optional<std::string>> LocalEngineClient::requestModel(std::string modelId,
                                                                                   std::string priority,
                                                                                   CancelSignal signal)
{
    Json params = operation("requestModel");
    params["modelId"] = std::move(modelId);
    params["priority"] = std::move(priority);
    auto asking = m_page.request(LOCAL_ENGINE_SERVICE, std::move(params), m_waits.swap, std::move(signal));
    Json answer = co_await std::move(asking);
    co_return answer.is_object() ? textField(answer, "residentModelId") : std::nullopt;
}

boost::asio::awaitable<std::string> LocalEngineClient::generateText(TextRequest request)
{
    Json params = operation("generateText");
    params["modelId"] = request.modelId;
    params["prompt"] = std::move(request.prompt);
    params["maxTokens"] = request.maxTokens;
    params["temperature"] = request.temperature;
    if (request.sessionId)
        params["sessionId"] = *request.sessionId;
    std::string streamId;
    if (request.onToken) {
        streamId = "local-stream-" + std::to_string(m_nextStream++);
        params["streamId"] = streamId;
        m_streams.emplace(streamId, Stream{std::move(request.onToken), std::move(request.onReset)});
    }
    Json answer;
    std::exception_ptr failure;
    try {
        auto generating = generation(std::move(params), request.signal);
        answer = co_await std::move(generating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!streamId.empty())
        m_streams.erase(streamId);
    if (failure)
        std::rethrow_exception(failure);
    auto text = answer.is_object() ? answer.find("text") : answer.end();
    if (text == answer.end() || !text->is_string())
        throw CoreError("engine_error", "The local engine answered without text.");
    co_return text->get<std::string>();
}

boost::asio::awaitable<Json> LocalEngineClient::chatCompletion(std::string modelId, Json body, CancelSignal signal)
{
    Json params = operation("chatCompletion");
    params["modelId"] = std::move(modelId);
    for (auto& [key, value] : body.items())
        params[key] = std::move(value);
    auto generating = generation(std::move(params), std::move(signal));
    co_return co_await std::move(generating);
}

boost::asio::awaitable<Json> LocalEngineClient::generation(Json params, CancelSignal signal)
{
    bool cancelled = false;
    Json answer;
    try {
        auto asking = m_page.request(LOCAL_ENGINE_SERVICE, std::move(params), m_waits.generation, signal);
        answer = co_await std::move(asking);
    } catch (const boost::system::system_error&) {
        if (!signal || !signal->cancelled())
            throw;
        cancelled = true;
    }
    if (cancelled) {
        // The page's engine would otherwise go on generating for no one; the
        // interrupt is sent even when the caller's cancellation reached this coroutine.
        co_await boost::asio::this_coro::reset_cancellation_state();
        auto interrupting = interrupt();
        co_await std::move(interrupting);
        throw gateway::CancelledError(signal->reason());
    }
    co_return answer;
}

boost::asio::awaitable<void> LocalEngineClient::interrupt()
{
    try {
        auto asking = m_page.request(LOCAL_ENGINE_SERVICE, operation("interrupt"), m_waits.interrupt);
        co_await std::move(asking);
    } catch (const CoreError& error) {
        log::warn(LOCAL_ENGINE_CLIENT_LOG, "interrupting the local engine failed: {}", error.what());
    }
}

bool LocalEngineClient::onStream(const Json& params)
{
    auto id = params.is_object() ? textField(params, "streamId") : std::nullopt;
    if (!id)
        return false;
    auto found = m_streams.find(*id);
    if (found == m_streams.end())
        return false;
    // Copies: a callback may end the generation and with it the stream entry.
    Stream stream = found->second;
    if (flagField(params, "reset")) {
        if (stream.onReset)
            stream.onReset();
        return true;
    }
    auto text = textField(params, "text");
    if (text && !text->empty())
        stream.onToken(*text);
    return true;
}

} // namespace zornes::local_models
