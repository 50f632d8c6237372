#pragma once
// The one-call model function handed to graders, the judge and the breeder
// (FitnessGenerate): a prompt and options in, the reply text and the model
// that answered out. The run driver builds it over the gateway. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zornes::engine {

struct FitnessCallOptions {
    std::optional<std::string> systemInstruction;
    std::optional<gateway::AppMode> mode;
    std::optional<std::string> modelId;
    /// "text" by default; "judge" for judge-shaped calls.
    std::optional<std::string> purpose;
    std::optional<int64_t> maxOutputTokens;
    std::optional<double> temperature;
    /// The call's own signal; the run's when absent.
    CancelSignal signal;
};

struct FitnessReply {
    std::string content;
    std::string modelId;
    std::string provider;
};

using FitnessGenerate = std::function<boost::asio::awaitable<FitnessReply>(std::string prompt, FitnessCallOptions options)>;

} // namespace zornes::engine
