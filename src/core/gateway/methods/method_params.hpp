#pragma once
// The gateway methods' own param readers (keys, roles), over the readers every
// core method uses. Each failure throws CoreError "bad_request" whose message
// names the parameter in backquotes. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/method_params.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <string>
#include <string_view>

namespace zornes::gateway {

using core::EmptyText;
using core::optionalText;
using core::paramsObject;
using core::requireText;

/// A key as it is stored: without surrounding blanks; one with a line break or
/// another control character inside is refused (it would break the request headers).
std::string cleanApiKey(const std::string& key, std::string_view param);
/// A required role name ("CODE_GEN", ..., "MERGER").
AppMode requireRole(const Json& params, std::string_view key = "role");

} // namespace zornes::gateway
