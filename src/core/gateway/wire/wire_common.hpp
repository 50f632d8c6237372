#pragma once
// Helpers every provider format shares: URL joining, extra body fields,
// JSON number reading, tool-argument parsing and ids for calls that came
// without one. Pure, any thread.

#include "core/foundation/json.hpp"
#include "core/gateway/gateway_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::gateway {

/// Characters of an error body quoted in an error message.
inline constexpr int64_t ERROR_BODY_CHARS = 400;
/// Default answer length of the chat formats.
inline constexpr int64_t DEFAULT_MAX_TOKENS = 4'096;
/// Default answer length of the Gemini format.
inline constexpr int64_t GEMINI_DEFAULT_MAX_TOKENS = 8'192;
inline constexpr double DEFAULT_TEMPERATURE = 0.7;

/// The base without trailing slashes, then the path.
std::string joinUrl(std::string_view base, std::string_view path);

/// Percent-encodes a path segment or query value.
std::string encodeUriComponent(std::string_view text);

/// Adds each field of `extra` (an object) to `body`, replacing fields of the same name.
void mergeExtraBody(Json& body, const Json& extra);

/// The field as an integer when it is a number; nothing otherwise.
std::optional<int64_t> numberField(const Json& object, std::string_view key);

/// The field when it is text; empty otherwise.
std::string stringField(const Json& object, std::string_view key);

/// Text arguments of a call as an object: a non-object gives {}, text that is
/// not JSON gives {"__raw_arguments__": text, "__parse_error__": true}; blank
/// text (a call without arguments) gives {}.
Json parseToolArguments(std::string_view text);

/// The id given to a call that came without one: prefix + "-" + ms + "-" + index.
std::string fallbackCallId(std::string_view prefix, int64_t nowMillis, std::size_t index);

/// Usage with each count only when it is known; nothing when none is.
std::optional<TokenUsage> usageOf(std::optional<int64_t> input, std::optional<int64_t> output,
                                  std::optional<int64_t> total);

} // namespace zornes::gateway
