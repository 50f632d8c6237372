#pragma once
// Readers of the gateway methods' params. Each failure throws CoreError
// "bad_request" whose message names the parameter in backquotes. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zornes::gateway {

/// The params as an object: null reads as {}, anything else but an object is refused.
Json paramsObject(const Json& params, std::string_view method);
/// A required text, which may be empty only when `allowEmpty`.
std::string requireText(const Json& params, std::string_view key, bool allowEmpty = false);
/// An optional text; absent and null give nothing.
std::optional<std::string> optionalText(const Json& params, std::string_view key);
/// A key as it is stored: without surrounding blanks; one with a line break or
/// another control character inside is refused (it would break the request headers).
std::string cleanApiKey(const std::string& key, std::string_view param);
/// A required role name ("CODE_GEN", ..., "MERGER").
AppMode requireRole(const Json& params, std::string_view key = "role");

} // namespace zornes::gateway
