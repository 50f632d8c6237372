// The core's client of the page service "localEngine".
#include "core/local_models/local_engine_client.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace zornes::local_models {

namespace {

// Turns each call into a JSON request with an "op" field, sent to the page over the borrowed
// channel. Status, cache check and swap go out directly, each with its own time bound. Generations
// pass through requestInterruptible, which enters a Stream in m_streams, starts watch beside the
// request and cleans up once the request ends. Meanwhile the page's reports reach onStream, which
// finds the Stream by id, refreshes the times watch reads and hands text to the callbacks.
// m_engineActive is shared by all generations, so progress in one extends the wait of those still
// queued.
constexpr std::string_view LOCAL_ENGINE_CLIENT_LOG = "[localEngineClient]";
/// The channel's bound on a generation; the watch stops it long before.
constexpr std::chrono::milliseconds LOCAL_ENGINE_CHANNEL_BOUND = std::chrono::hours(24 * 7);

// Every request starts from this object, and the caller adds the operation's own fields beside
// "op".
Json operation(std::string_view op)
{
    Json params = Json::object();
    params["op"] = op;
    return params;
}

/// The limit in the words of the time-out's message.
std::string describeLimit(std::chrono::milliseconds limit)
{
    // Only whole minutes are worded as minutes: 600'000 gives "10 minutes", while 90'000 leaves a
    // remainder and gives "90000 ms".
    if (limit.count() >= 60'000 && limit.count() % 60'000 == 0)
        return std::to_string(limit.count() / 60'000) + " minutes";
    return std::to_string(limit.count()) + " ms";
}

} // namespace

/// One generation the page was sent: its stream callbacks and how long it has been silent.
struct LocalEngineClient::Stream {
    // The key in m_streams and also the "requestId" the page gets, so a report and an interrupt
    // name the same call.
    std::string id;
    std::function<void(std::string_view)> onToken;
    std::function<void()> onReset;
    // Set just before the request goes out; until the call starts, its silence counts from here or
    // from m_engineActive, whichever is later.
    Clock::time_point sent;
    /// The page took it from the queue behind its engine lock.
    bool started = false;
    /// The start or the last piece.
    Clock::time_point lastActive;
    // Lets a watch that wakes after the request has ended leave without cancelling anything.
    bool finished = false;
};

LocalEngineClient::LocalEngineClient(page_services::PageServiceChannel& page, LocalEngineWaits waits)
    : m_page(page), m_waits(waits)
{
}

bool LocalEngineClient::attached() const
{
    return m_page.available(LOCAL_ENGINE_SERVICE);
}

// LocalModelState keeps this count with each report and drops the report once the count differs.
uint64_t LocalEngineClient::pageGeneration() const
{
    return m_page.attachments();
}

boost::asio::awaitable<EngineStatus> LocalEngineClient::status(CancelSignal signal)
{
    auto asking = m_page.request(LOCAL_ENGINE_SERVICE, operation("status"), m_waits.status, std::move(signal));
    Json answer = co_await std::move(asking);
    // An answer that is not an object leaves the defaults: nothing resident, not loading, not
    // generating. A failed request throws instead, so the caller can tell the two apart.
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
    // Only a CoreError turns into false; other exceptions reach the caller. False can therefore
    // also mean that the check failed, not just that the model is absent.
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
    auto stream = std::make_shared<Stream>();
    // The counter gives each generation of this client its own id, starting with
    // "local-request-1"; a repeated id would mix up two calls in m_streams.
    stream->id = "local-request-" + std::to_string(m_nextStream++);
    // Without onToken no "streamId" is sent, and a given onReset is left unused.
    if (request.onToken) {
        params["streamId"] = stream->id;
        stream->onToken = std::move(request.onToken);
        stream->onReset = std::move(request.onReset);
    }
    auto generating = requestInterruptible(std::move(params), stream, request.signal);
    Json answer = co_await std::move(generating);
    // Both branches yield the end iterator of the same value, so one comparison below covers a
    // non-object answer and a missing field. An empty string still counts as text.
    auto text = answer.is_object() ? answer.find("text") : answer.end();
    if (text == answer.end() || !text->is_string())
        throw CoreError("engine_error", "The local engine answered without text.");
    co_return text->get<std::string>();
}

boost::asio::awaitable<Json> LocalEngineClient::chatCompletion(std::string modelId, Json body, CancelSignal signal)
{
    Json params = operation("chatCompletion");
    params["modelId"] = std::move(modelId);
    // A body key named like one set above replaces it; "requestId" is written later, in
    // requestInterruptible, so the body cannot change that one.
    for (auto& [key, value] : body.items())
        params[key] = std::move(value);
    auto stream = std::make_shared<Stream>();
    // No callbacks are set, yet the stream is registered all the same: a report under this id
    // still counts as a sign of life for watch.
    stream->id = "local-request-" + std::to_string(m_nextStream++);
    auto generating = requestInterruptible(std::move(params), std::move(stream), std::move(signal));
    co_return co_await std::move(generating);
}

boost::asio::awaitable<Json> LocalEngineClient::requestInterruptible(Json params, std::shared_ptr<Stream> stream,
                                                                     CancelSignal signal)
{
    params["requestId"] = stream->id;
    stream->sent = m_waits.clock();
    // Must come before the request is sent, since onStream refuses reports whose id is not in the
    // map.
    m_streams.emplace(stream->id, stream);
    // The request's own source: cancelled with the caller's, or by the watch when the page falls silent.
    CancelSignal request = signal ? signal->makeChild() : CancelSource::create();
    // Separate from the request's source, so that ending the watch does not cancel the request.
    // The watch gets its own copies of the stream pointer and the signal.
    CancelSignal stopWatch = CancelSource::create();
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, runCancellable(stopWatch, watch(stream, request)), boost::asio::detached);

    // C++ forbids co_await inside a catch handler, so the outcome is kept in these variables, and
    // the clean-up and the interrupt follow after the try.
    bool stopped = false;
    Json answer;
    std::exception_ptr failure;
    try {
        auto asking = m_page.request(LOCAL_ENGINE_SERVICE, std::move(params), LOCAL_ENGINE_CHANNEL_BOUND, request);
        answer = co_await std::move(asking);
    } catch (const boost::system::system_error&) {
        // The same exception type can come from a cancelled wait or from a real error; only the
        // state of the request's source tells them apart.
        if (request->cancelled())
            stopped = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs for every outcome, before anything is rethrown. The flag is set before the watch is
    // woken so that it sees a finished stream, and after the erase a late report gets false from
    // onStream.
    stream->finished = true;
    stopWatch->cancel();
    m_streams.erase(stream->id);
    if (failure)
        std::rethrow_exception(failure);
    if (stopped) {
        // The page's engine would otherwise go on generating for no one; the
        // interrupt is sent even when the caller's cancellation reached this coroutine.
        co_await boost::asio::this_coro::reset_cancellation_state();
        auto interrupting = interrupt(stream->id);
        co_await std::move(interrupting);
        // The caller's cancellation is checked first and wins even if the limit ran out as well;
        // otherwise only the watch can have stopped the request.
        if (signal && signal->cancelled())
            throw gateway::CancelledError(signal->reason());
        throw CoreError(page_services::TIMEOUT, "The local model sent nothing for " + describeLimit(m_waits.generation) +
                                                    ", so its generation was stopped.");
    }
    co_return answer;
}

boost::asio::awaitable<void> LocalEngineClient::watch(std::shared_ptr<Stream> stream, CancelSignal request)
{
    try {
        for (;;) {
            // Waiting its turn, a call waits while the engine works on others; running, its own pieces count.
            const Clock::time_point since =
                stream->started ? stream->lastActive : std::max(stream->sent, m_engineActive);
            // With a limit of ten minutes, a running call whose last piece came at minute 4 is due
            // at 14. A queued call sent at minute 0 is due at 17 if the engine last reported
            // anything at minute 7.
            const Clock::time_point due = since + m_waits.generation;
            const Clock::time_point now = m_waits.clock();
            if (now >= due)
                break;
            // New pieces do not wake this sleep; the loop works out the due time again afterwards
            // and sleeps for what is left. Rounding up matters: 0.4 ms cut down to 0 would make
            // the loop spin until the limit.
            auto sleeping = m_waits.sleep(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            co_await std::move(sleeping);
            if (stream->finished)
                co_return;
        }
    } catch (const boost::system::system_error&) {
        co_return; // the generation ended
    }
    if (stream->finished)
        co_return;
    // Stopping it frees the engine: a call waiting behind it gets a whole limit from now.
    m_engineActive = m_waits.clock();
    log::warn(LOCAL_ENGINE_CLIENT_LOG, "{} sent nothing for {}; interrupting it", stream->id,
              describeLimit(m_waits.generation));
    // Only cancels the wait; requestInterruptible then wakes, tells the page to stop and throws
    // the time-out error.
    request->cancel("timed out");
}

boost::asio::awaitable<void> LocalEngineClient::interrupt(std::string requestId)
{
    try {
        Json params = operation("interrupt");
        params["requestId"] = std::move(requestId);
        // Sent without a cancel signal, as the caller's may already be cancelled; only the
        // interrupt bound limits the wait. A CoreError is logged, so it does not replace the error
        // the caller is about to get.
        auto asking = m_page.request(LOCAL_ENGINE_SERVICE, std::move(params), m_waits.interrupt);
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
    // Held: a callback may end the generation and with it the stream entry.
    std::shared_ptr<Stream> stream = found->second;
    // Any report under a known id counts, even one with no text: it marks the call as started,
    // restarts its silence limit and moves the shared time for the queued calls.
    const Clock::time_point now = m_waits.clock();
    m_engineActive = now;
    stream->started = true;
    stream->lastActive = now;
    // A reset takes precedence: text in the same message is not delivered.
    if (flagField(params, "reset")) {
        if (stream->onReset)
            stream->onReset();
        return true;
    }
    auto text = textField(params, "text");
    // An empty piece has already extended the limit above, but does not reach the callback.
    if (text && !text->empty() && stream->onToken)
        stream->onToken(*text);
    return true;
}

} // namespace zornes::local_models
