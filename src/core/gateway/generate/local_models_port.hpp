#pragma once
// What the gateway needs from the in-page ("webllm") models: a plain
// generation, making a model resident before a tool loop, and the tool
// adapter of their turns. The local models subsystem implements it over the
// page's engine; without one installed, every local call fails as not ready.
// Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/registry/model_info.hpp"
#include "core/gateway/tools/tool_adapter.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::gateway {

/// The options a local generation takes from `GenerateOptions`.
struct LocalCallOptions {
    std::optional<std::string> systemInstruction;
    std::optional<double> temperature;
    std::optional<int64_t> maxOutputTokens;
    CancelSignal signal;
    /// From `allowLocalSwap`: only false forbids loading a downloaded model for this call.
    bool allowSwap = true;
    /// From `onToken`: asks for streaming.
    std::function<void(std::string_view chunk)> onStream;
    /// From `onTokenReset`.
    std::function<void()> onStreamReset;
    std::optional<std::string> sessionId;
};

class LocalModelPort {
public:
    virtual ~LocalModelPort() = default;

    /// The answer of `model` to the prompt; throws LocalModelNotReadyError when it cannot answer now.
    virtual boost::asio::awaitable<std::string> generate(const ModelInfo& model, std::string prompt,
                                                         LocalCallOptions options) = 0;
    /// Makes `model` resident (swapping a downloaded one in when allowed) or throws LocalModelNotReadyError.
    virtual boost::asio::awaitable<void> prepare(const ModelInfo& model, bool allowSwap, CancelSignal signal) = 0;
    /// The adapter of tool turns of local models.
    virtual ToolAdapter& toolAdapter() = 0;
};

} // namespace zornes::gateway
