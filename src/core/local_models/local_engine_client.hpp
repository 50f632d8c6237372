#pragma once
// The core's client of the page's local model engine, the page service
// "localEngine": what is resident, whether a model is downloaded, a swap
// through the page's arbiter, text generation (streamed back through the core
// method "localEngine.stream"), non-streamed chat completions for tool turns,
// and interrupting one call by its request id. Every request is bounded in
// time: a generation's limit counts from the moment the page starts it (not
// while it waits behind the page's engine lock) and each piece the page sends
// extends it; one that waits while the engine does nothing for as long fails
// too. A generation that runs out of time is interrupted in the page. With no
// page answering "localEngine" each fails at once as "not_available", and so
// does one still waiting when the page reloads or goes away. The page's errors come
// back as CoreError with the page's code ("wrong_model", "not_loaded",
// "load_failed", "engine_error", and "interrupted" for a generation the page
// stopped to swap the model). Core thread only; borrows the channel.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/pacing/sleeper.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::page_services {
class PageServiceChannel;
}

namespace zornes::local_models {

inline constexpr const char* LOCAL_ENGINE_SERVICE = "localEngine";
/// The page's error codes.
inline constexpr const char* WRONG_MODEL_CODE = "wrong_model";
inline constexpr const char* NOT_LOADED_CODE = "not_loaded";

/// How long the core waits for each answer of the page, and the clock it waits by.
struct LocalEngineWaits {
    std::chrono::milliseconds status{10'000};
    std::chrono::milliseconds cacheCheck{10'000};
    std::chrono::milliseconds swap{15 * 60'000};
    /// A generation that sends nothing for this long (from its start or its last piece) is stopped.
    std::chrono::milliseconds generation{10 * 60'000};
    std::chrono::milliseconds interrupt{5'000};
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    gateway::Sleeper sleep = gateway::timerSleeper();
};

struct EngineStatus {
    std::optional<std::string> residentModelId;
    bool loading = false;
    bool generating = false;
};

struct TextRequest {
    std::string modelId;
    std::string prompt;
    int64_t maxTokens = 0;
    double temperature = 0;
    std::optional<std::string> sessionId;
    /// Set: the answer streams, each new piece of text here.
    std::function<void(std::string_view piece)> onToken;
    /// The text streamed so far must be discarded.
    std::function<void()> onReset;
    CancelSignal signal;
};

class LocalEngineClient {
public:
    explicit LocalEngineClient(page_services::PageServiceChannel& page, LocalEngineWaits waits = {});

    LocalEngineClient(const LocalEngineClient&) = delete;
    LocalEngineClient& operator=(const LocalEngineClient&) = delete;

    /// A page answers "localEngine" now.
    bool attached() const;
    /// How many times a page attached; a new count is a new page.
    uint64_t pageGeneration() const;

    boost::asio::awaitable<EngineStatus> status(CancelSignal signal);
    /// Whether the model is downloaded; a failing check answers false.
    boost::asio::awaitable<bool> isModelCached(std::string modelId, CancelSignal signal);
    /// Asks the page's arbiter to make the model resident; the resident id after it.
    boost::asio::awaitable<std::optional<std::string>> requestModel(std::string modelId, std::string priority,
                                                                    CancelSignal signal);
    /// Generates with the resident model, which must be `modelId`. A cancelled
    /// generation is interrupted in the page and ends with CancelledError; one
    /// that runs out of time is interrupted and fails as "timeout".
    boost::asio::awaitable<std::string> generateText(TextRequest request);
    /// One non-streamed OpenAI-style chat completion of `modelId`; `body` holds
    /// the messages, tools and limits. Cancelled as generateText is.
    boost::asio::awaitable<Json> chatCompletion(std::string modelId, Json body, CancelSignal signal);
    /// Stops the page's call `requestId`: dropped while it waits, interrupted
    /// while it runs; another call is never touched. A failure is logged.
    boost::asio::awaitable<void> interrupt(std::string requestId);

    /// What the page says of a generation, under its id {streamId}: it
    /// started {started: true}, it is still producing {alive: true}, a piece
    /// {text}, or a reset {reset: true}; false when no generation waits under that id.
    bool onStream(const Json& params);

private:
    using Clock = std::chrono::steady_clock;
    struct Stream;

    /// Sends a request the page answers from its engine, watched for silence; its cancellation or
    /// time-out interrupts it in the page.
    boost::asio::awaitable<Json> requestInterruptible(Json params, std::shared_ptr<Stream> stream, CancelSignal signal);
    /// Cancels `request` once `stream` has been silent past the limit; ends when the stream finishes.
    boost::asio::awaitable<void> watch(std::shared_ptr<Stream> stream, CancelSignal request);

    page_services::PageServiceChannel& m_page;
    LocalEngineWaits m_waits;
    std::map<std::string, std::shared_ptr<Stream>, std::less<>> m_streams;
    uint64_t m_nextStream = 1;
    /// When the page last said anything of any generation: a call waiting its turn waits while this moves.
    Clock::time_point m_engineActive{};
};

} // namespace zornes::local_models
