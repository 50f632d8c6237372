#pragma once
// JSON types of the core. Records keep the key order they were written in
// (ordered_json); values the native side builds for peers sort their keys (json).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zornes {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

/// Compact text that never throws on invalid UTF-8 (bad bytes become U+FFFD).
inline std::string dumpJson(const Json& value, int indent = -1)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

inline std::string dumpJson(const SortedJson& value, int indent = -1)
{
    return value.dump(indent, ' ', false, SortedJson::error_handler_t::replace);
}

/// Parses text, giving a discarded value instead of throwing; nesting is limited (bounded_json.hpp).
Json parseJsonOrDiscarded(std::string_view text);

} // namespace zornes
