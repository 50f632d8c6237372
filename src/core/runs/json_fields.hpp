#pragma once
// Lenient field readers of the run records' codecs: a missing or ill-typed
// field reads as not set, and keys a codec does not know are carried along.
// Pure; any thread.

#include "core/foundation/json.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runs {

inline const Json* fieldOf(const Json& json, std::string_view key)
{
    if (!json.is_object())
        return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

inline std::optional<std::string> textField(const Json& json, std::string_view key)
{
    const Json* value = fieldOf(json, key);
    return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

inline std::optional<double> numberField(const Json& json, std::string_view key)
{
    const Json* value = fieldOf(json, key);
    return value && value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
}

inline std::optional<int64_t> integerField(const Json& json, std::string_view key)
{
    auto number = numberField(json, key);
    return number ? std::optional<int64_t>(static_cast<int64_t>(*number)) : std::nullopt;
}

inline bool flagField(const Json& json, std::string_view key)
{
    const Json* value = fieldOf(json, key);
    return value && value->is_boolean() && value->get<bool>();
}

/// The object under `key`, or null.
inline Json objectField(const Json& json, std::string_view key)
{
    const Json* value = fieldOf(json, key);
    return value && value->is_object() ? *value : Json(nullptr);
}

/// The texts of the list under `key`; other entries are dropped.
inline std::vector<std::string> textList(const Json& json, std::string_view key)
{
    std::vector<std::string> out;
    const Json* value = fieldOf(json, key);
    if (value && value->is_array())
        for (const auto& entry : *value)
            if (entry.is_string())
                out.push_back(entry.get<std::string>());
    return out;
}

/// The fields of `json` whose keys are not in `known`, in their order.
inline Json extraFields(const Json& json, std::span<const std::string_view> known)
{
    Json out = Json::object();
    if (json.is_object())
        for (const auto& [key, value] : json.items())
            if (std::find(known.begin(), known.end(), key) == known.end())
                out[key] = value;
    return out;
}

/// Appends the carried fields after the known ones.
inline void appendExtra(Json& out, const Json& extra)
{
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            if (!out.contains(key))
                out[key] = value;
}

} // namespace zornes::runs
