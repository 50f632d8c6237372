#pragma once
// The one model call every refine makes: the code-generation role (or a
// chosen model), an output cap of at least 8,192 tokens that follows the
// model's own limit, and a refusal of an answer the provider cut at that
// limit, so no half document becomes a version or a draft. Core thread.

#include "core/planning/generate_for_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zornes::artifacts {

/// At least 8,192 output tokens; at most the model's limit, up to 32,000.
inline constexpr planning::OutputCap REFINE_OUTPUT_CAP{8'192, 32'000};

/// The refusal of an answer that stopped at the output limit.
extern const char* const REFINE_CUT_OFF_MESSAGE;

/// The model's whole answer; throws `CoreError` "refine_cut_off" when it stopped at the output limit.
/// Cancelling `signal` ends the call.
boost::asio::awaitable<std::string> callRefineModel(const planning::GenerateForModeServices& models, std::string prompt,
                                                    std::string system, std::string shape,
                                                    std::optional<std::string> modelId = std::nullopt,
                                                    CancelSignal signal = nullptr);

} // namespace zornes::artifacts
