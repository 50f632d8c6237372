#pragma once
// Small pieces every bridge method answers with: a text shortened to a
// length, the "not found" refusal and a model's reference. Pure; any thread.

#include "core/bridge/agent_bridge_error.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::bridge {

/// "" for an empty text; a longer text cut to `length` UTF-16 units followed by "…".
std::string shortenText(std::string_view text, int64_t length);

/// "not_found" with "<kind> `<id>` not found".
AgentBridgeError notFound(std::string_view kind, std::string_view id);

/// The id between backquotes.
std::string backquoted(std::string_view id);

/// {id, name, provider}, or null without a model.
Json modelReference(const std::optional<gateway::ModelInfo>& model);

} // namespace zornes::bridge
