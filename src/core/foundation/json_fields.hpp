#pragma once
// Typed readers of record and reply fields. Records read back from storage and
// replies written by a model may hold a field of the wrong type (a number
// where a text belongs, a null title, an object where a list belongs); read
// through these, such a field reads as not set (the caller's default) and is
// logged once per field and expected type (a null, JSON's own "not set", is
// not logged), so one odd record never fails a task or a run. Keys a codec does not know are carried along unchanged.
// Pure apart from the one log line; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zornes {

/// The value under `key` of an object, or null (absent key, or not an object).
const Json* fieldOf(const Json& json, std::string_view key);

/// The text under `key`; absent or of another type: nothing.
std::optional<std::string> textField(const Json& json, std::string_view key);
/// The text under `key`, else `fallback`.
std::string textOr(const Json& json, std::string_view key, std::string fallback = {});
/// The finite number under `key`; absent or of another type: nothing.
std::optional<double> numberField(const Json& json, std::string_view key);
/// The number under `key` cut to an integer; absent or of another type: nothing.
std::optional<int64_t> integerField(const Json& json, std::string_view key);
/// The flag under `key`; absent or of another type: nothing.
std::optional<bool> boolField(const Json& json, std::string_view key);
/// Whether the flag under `key` is true.
bool flagField(const Json& json, std::string_view key);
/// The object under `key`, else null (a reference into `json`, or to a shared null).
const Json& objectAt(const Json& json, std::string_view key);
/// A copy of the object under `key`, else null.
Json objectField(const Json& json, std::string_view key);
/// The list under `key`, else null (a reference into `json`, or to a shared null).
const Json& listAt(const Json& json, std::string_view key);
/// The texts of the list under `key`; entries of another type are dropped.
std::vector<std::string> textList(const Json& json, std::string_view key);

/// The fields of `json` whose keys are not in `known`, in their order.
Json extraFields(const Json& json, std::span<const std::string_view> known);
Json extraFields(const Json& json, std::initializer_list<std::string_view> known);
/// Appends the carried fields after the known ones.
void appendExtra(Json& out, const Json& extra);

} // namespace zornes
