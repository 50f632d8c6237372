#pragma once
// Readers of a core method's params, the one way every method reads them. A
// value of the wrong kind throws CoreError "bad_request" whose message says,
// in the application's words, which parameter and what it must be
// ("`text` must be a text"), so no JSON library text ever reaches a caller.
// `within` names the object a nested parameter sits in ("provider."). A
// missing value and null are the same: absent. Pure; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::core {

enum class EmptyText { Refused, Allowed };

/// The params as an object: null reads as {}, anything else is refused.
Json paramsObject(const Json& params, std::string_view method);

/// Throws the "bad_request" error for the parameter: "`within key` " + `must`.
[[noreturn]] void badParam(std::string_view key, std::string_view must, std::string_view within = {});

/// A required value of any kind.
const Json& requireValue(const Json& params, std::string_view key, std::string_view within = {});
/// A required text; empty only when allowed.
std::string requireText(const Json& params, std::string_view key, EmptyText empty = EmptyText::Refused,
                        std::string_view within = {});
std::optional<std::string> optionalText(const Json& params, std::string_view key, std::string_view within = {});
/// A whole number (2.0 counts, 2.5 does not).
std::optional<int64_t> optionalInteger(const Json& params, std::string_view key, std::string_view within = {});
std::optional<double> optionalNumber(const Json& params, std::string_view key, std::string_view within = {});
std::optional<bool> optionalFlag(const Json& params, std::string_view key, std::string_view within = {});
bool requireFlag(const Json& params, std::string_view key, std::string_view within = {});
const Json& requireObject(const Json& params, std::string_view key, std::string_view within = {});
/// The object, or nothing when absent.
std::optional<Json> optionalObject(const Json& params, std::string_view key, std::string_view within = {});
const Json& requireList(const Json& params, std::string_view key, std::string_view within = {});
/// The list, or nothing when absent.
std::optional<Json> optionalList(const Json& params, std::string_view key, std::string_view within = {});

} // namespace zornes::core
