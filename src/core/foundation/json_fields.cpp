/*
 * Reads typed fields from JSON objects without failing on odd data. The typed readers go through
 * `typedField`, which finds the value with `fieldOf`, tests it and hands a mismatch to
 * `wrongType`, so callers see a missing key and a wrong type alike. The only changing state is the
 * mutex-guarded set of mismatches already logged. `extraFields` and `appendExtra` form a pair that
 * carries unknown keys from a read to a later write.
 */
#include "core/foundation/json_fields.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

namespace zornes {

namespace {

constexpr const char* JSON_FIELDS_LOG = "[records]";

const Json& nullJson()
{
    // Static, so the references that `objectAt` and `listAt` return for a missing field stay valid
    // after the call.
    static const Json value = nullptr;
    return value;
}

/// Logs the first wrong-typed value of each field and expected type, and only that one. A null is
/// JSON's own "not set" and is not logged.
void wrongType(std::string_view key, std::string_view expected, const Json& found)
{
    if (found.is_null())
        return;
    static std::mutex mutex;
    static std::set<std::string> seen;
    // The found type is not part of the id: once `title` has been logged for holding a number, a
    // `title` holding a list stays silent.
    std::string id = std::string(key) + "\n" + std::string(expected);
    {
        // The lock covers only the set and is released before the warning is written, so slow log
        // output does not hold up other readers.
        std::lock_guard lock(mutex);
        if (!seen.insert(id).second)
            return;
    }
    log::warn(JSON_FIELDS_LOG, "field `{}` holds {} where {} belongs; it reads as not set", key, found.type_name(), expected);
}

/// The value under `key` when it has the wanted type; a present value of another type is logged.
template <class Test>
const Json* typedField(const Json& json, std::string_view key, std::string_view expected, Test test)
{
    // Points into `json`, so the result is good only while that value lives and is not changed.
    const Json* value = fieldOf(json, key);
    if (!value)
        return nullptr;
    if (test(*value))
        return value;
    wrongType(key, expected, *value);
    return nullptr;
}

} // namespace

const Json* fieldOf(const Json& json, std::string_view key)
{
    if (!json.is_object())
        return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

std::optional<std::string> textField(const Json& json, std::string_view key)
{
    const Json* value = typedField(json, key, "a text", [](const Json& v) { return v.is_string(); });
    return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

std::string textOr(const Json& json, std::string_view key, std::string fallback)
{
    auto text = textField(json, key);
    return text ? std::move(*text) : std::move(fallback);
}

std::optional<double> numberField(const Json& json, std::string_view key)
{
    // NaN and infinity fail the test as well, so they read as not set and are logged like a wrong
    // type.
    const Json* value = typedField(json, key, "a number",
                                   [](const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); });
    return value ? std::optional<double>(value->get<double>()) : std::nullopt;
}

std::optional<int64_t> integerField(const Json& json, std::string_view key)
{
    const Json* value = typedField(json, key, "a number",
                                   [](const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); });
    // The finite test has already passed, so the conversion never receives NaN or infinity.
    return value ? std::optional<int64_t>(clampedInteger(*value)) : std::nullopt;
}

std::optional<bool> boolField(const Json& json, std::string_view key)
{
    const Json* value = typedField(json, key, "a flag", [](const Json& v) { return v.is_boolean(); });
    return value ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

bool flagField(const Json& json, std::string_view key)
{
    return boolField(json, key).value_or(false);
}

const Json& objectAt(const Json& json, std::string_view key)
{
    // Do not pass a temporary as `json` and keep the result, because the reference would outlive
    // the object it points into.
    const Json* value = typedField(json, key, "an object", [](const Json& v) { return v.is_object(); });
    return value ? *value : nullJson();
}

Json objectField(const Json& json, std::string_view key)
{
    // The return type makes this a copy, which may outlive `json`.
    return objectAt(json, key);
}

const Json& listAt(const Json& json, std::string_view key)
{
    const Json* value = typedField(json, key, "a list", [](const Json& v) { return v.is_array(); });
    return value ? *value : nullJson();
}

std::vector<std::string> textList(const Json& json, std::string_view key)
{
    std::vector<std::string> out;
    const Json& list = listAt(json, key);
    if (!list.is_array())
        return out;
    // Dropped entries close the gap, so positions can shift: ["a", 3, "b"] gives "a", "b". Bad
    // entries share the id of `key[]`, so a list full of them logs one line.
    for (const auto& entry : list) {
        if (entry.is_string())
            out.push_back(entry.get<std::string>());
        else
            wrongType(std::string(key) + "[]", "a text", entry);
    }
    return out;
}

Json extraFields(const Json& json, std::span<const std::string_view> known)
{
    // Starts as an empty object, so input that is not an object gives {} rather than null.
    Json out = Json::object();
    if (json.is_object())
        for (const auto& [key, value] : json.items())
            if (std::find(known.begin(), known.end(), key) == known.end())
                out[key] = value;
    return out;
}

Json extraFields(const Json& json, std::initializer_list<std::string_view> known)
{
    return extraFields(json, std::span<const std::string_view>(known.begin(), known.size()));
}

// Keys already in `out` win, so a carried field cannot overwrite a known one. `out` must be an
// object or null, since writing by key into any other type throws.
void appendExtra(Json& out, const Json& extra)
{
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            if (!out.contains(key))
                out[key] = value;
}

} // namespace zornes
