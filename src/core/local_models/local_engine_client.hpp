#pragma once
// The core's client of the page's local model engine, the page service
// "localEngine": what is resident, whether a model is downloaded, a swap
// through the page's arbiter, text generation (streamed back through the core
// method "localEngine.stream"), non-streamed chat completions for tool turns,
// and interrupting. Every request is bounded in time; with no page answering
// "localEngine" each fails at once as "not_available". The page's errors come
// back as CoreError with the page's code ("wrong_model", "not_loaded",
// "load_failed", "engine_error"). Core thread only; borrows the channel.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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

/// How long the core waits for each answer of the page.
struct LocalEngineWaits {
    std::chrono::milliseconds status{10'000};
    std::chrono::milliseconds cacheCheck{10'000};
    std::chrono::milliseconds swap{15 * 60'000};
    std::chrono::milliseconds generation{10 * 60'000};
    std::chrono::milliseconds interrupt{5'000};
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
    /// generation is interrupted in the page and ends with CancelledError.
    boost::asio::awaitable<std::string> generateText(TextRequest request);
    /// One non-streamed OpenAI-style chat completion of `modelId`; `body` holds
    /// the messages, tools and limits. Cancelled as generateText is.
    boost::asio::awaitable<Json> chatCompletion(std::string modelId, Json body, CancelSignal signal);
    /// Stops the page's generation in flight; a failure is logged.
    boost::asio::awaitable<void> interrupt();

    /// A piece {streamId, text} or a reset {streamId, reset: true} from the
    /// page; false when no generation waits under that id.
    bool onStream(const Json& params);

private:
    struct Stream {
        std::function<void(std::string_view)> onToken;
        std::function<void()> onReset;
    };

    /// A request whose cancellation interrupts the page's engine.
    boost::asio::awaitable<Json> generation(Json params, CancelSignal signal);

    page_services::PageServiceChannel& m_page;
    LocalEngineWaits m_waits;
    std::map<std::string, Stream, std::less<>> m_streams;
    uint64_t m_nextStream = 1;
};

} // namespace zornes::local_models
