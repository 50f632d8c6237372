#pragma once
// Field tables for JSON record codecs: a record type lists its fields once
// (JSON key, member, and how the member is written and read), and
// `encodeRecord` / `decodeRecord` walk the table. Keys are written in table
// order; reading is lenient as the typed readers of json_fields are (a missing
// or ill-typed field leaves the member's default). Plain values; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/json_fields.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zornes::record_fields {

/// One field of `Record`: its key (and, for a field written inside a one-key object, the inner key), and
/// how it is written and read; `read` is null for a field that is only written.
template <class Record>
struct Field {
    std::string_view name;
    std::string_view inner;
    void (*write)(const Field& field, const Record& record, Json& out) = nullptr;
    void (*read)(const Field& field, const Json& in, Record& record) = nullptr;
};

/// A double with an integral value as an integer (so 2.0 is written 2), else the double.
inline Json numberJson(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    return value;
}

namespace detail {

template <class T>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A value is written as it is; an optional only when set; a double as `numberJson`.
template <class T>
Json valueJson(const T& value)
{
    if constexpr (std::is_same_v<T, double>)
        return numberJson(value);
    else if constexpr (IsOptional<T>::value)
        return value ? valueJson(*value) : Json(nullptr);
    else
        return value;
}

template <class T>
void writeValue(Json& out, std::string_view key, const T& value)
{
    if constexpr (IsOptional<T>::value) {
        if (value)
            out[std::string(key)] = valueJson(*value);
    } else {
        out[std::string(key)] = valueJson(value);
    }
}

template <class T>
void readValue(const Json& in, std::string_view key, T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (auto text = textField(in, key))
            value = std::move(*text);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto flag = boolField(in, key))
            value = *flag;
    } else if constexpr (std::is_integral_v<T>) {
        if (auto number = integerField(in, key))
            value = static_cast<T>(*number);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        value = textList(in, key);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        value = textField(in, key);
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        value = boolField(in, key);
    } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
        value = integerField(in, key);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        value = numberField(in, key);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
        // A list of another type is not there at all, so it is not read as an empty list.
        if (const Json* list = fieldOf(in, key); list && list->is_array())
            value = textList(in, key);
    } else {
        static_assert(!sizeof(T), "no reader for this member type");
    }
}

} // namespace detail

/// A text, number, flag or list of texts, or an optional of one (written only when set).
template <auto M>
constexpr Field<detail::RecordOf<M>> field(std::string_view name)
{
    using R = detail::RecordOf<M>;
    return {name, {}, [](const Field<R>& f, const R& r, Json& out) { detail::writeValue(out, f.name, r.*M); },
        [](const Field<R>& f, const Json& in, R& r) { detail::readValue(in, f.name, r.*M); }};
}

/// As `field`, but written only.
template <auto M>
constexpr Field<detail::RecordOf<M>> writtenField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    return {name, {}, [](const Field<R>& f, const R& r, Json& out) { detail::writeValue(out, f.name, r.*M); }, nullptr};
}

/// A text that reads as empty when it is missing, whatever the member's default.
template <auto M>
constexpr Field<detail::RecordOf<M>> textOrEmptyField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    return {name, {}, [](const Field<R>& f, const R& r, Json& out) { detail::writeValue(out, f.name, r.*M); },
        [](const Field<R>& f, const Json& in, R& r) { r.*M = textOr(in, f.name); }};
}

/// A text written as `{name: {inner: text}}`, read from there when `name` holds an object.
template <auto M>
constexpr Field<detail::RecordOf<M>> wrappedField(std::string_view name, std::string_view inner)
{
    using R = detail::RecordOf<M>;
    return {name, inner, [](const Field<R>& f, const R& r, Json& out) { out[std::string(f.name)] = Json{{std::string(f.inner), r.*M}}; },
        [](const Field<R>& f, const Json& in, R& r) {
            if (const Json& wrapper = objectAt(in, f.name); wrapper.is_object())
                detail::readValue(wrapper, f.inner, r.*M);
        }};
}

/// Open JSON that is an object or null: written and read only when it is an object.
template <auto M>
constexpr Field<detail::RecordOf<M>> objectField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    return {name, {},
        [](const Field<R>& f, const R& r, Json& out) {
            if ((r.*M).is_object())
                out[std::string(f.name)] = r.*M;
        },
        [](const Field<R>& f, const Json& in, R& r) {
            if (const Json* value = fieldOf(in, f.name); value && value->is_object())
                r.*M = *value;
        }};
}

/// Open JSON written whenever it is not null; written only.
template <auto M>
constexpr Field<detail::RecordOf<M>> writtenJsonField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    return {name, {},
        [](const Field<R>& f, const R& r, Json& out) {
            if (!(r.*M).is_null())
                out[std::string(f.name)] = r.*M;
        },
        nullptr};
}

/// A record of its own (or an optional one, written only when set), through its own codec; a missing
/// or ill-typed object reads as what `decode` makes of null. Without `decode` the field is written only.
template <auto M, auto encode, auto decode = nullptr>
constexpr Field<detail::RecordOf<M>> recordField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    auto write = [](const Field<R>& f, const R& r, Json& out) {
        if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(r.*M)>>::value) {
            if (r.*M)
                out[std::string(f.name)] = encode(*(r.*M));
        } else {
            out[std::string(f.name)] = encode(r.*M);
        }
    };
    if constexpr (std::is_null_pointer_v<decltype(decode)>)
        return {name, {}, write, nullptr};
    else
        return {name, {}, write, [](const Field<R>& f, const Json& in, R& r) { r.*M = decode(objectAt(in, f.name)); }};
}

/// A list of records, always written (empty or not); read when `name` holds a list, keeping each entry
/// `decode` gives a value for. Without `decode` the field is written only.
template <auto M, auto encode, auto decode = nullptr>
constexpr Field<detail::RecordOf<M>> listField(std::string_view name)
{
    using R = detail::RecordOf<M>;
    auto write = [](const Field<R>& f, const R& r, Json& out) {
        Json list = Json::array();
        for (const auto& entry : r.*M)
            list.push_back(encode(entry));
        out[std::string(f.name)] = std::move(list);
    };
    if constexpr (std::is_null_pointer_v<decltype(decode)>)
        return {name, {}, write, nullptr};
    else
        return {name, {}, write, [](const Field<R>& f, const Json& in, R& r) {
                    if (const Json* list = fieldOf(in, f.name); list && list->is_array())
                        for (const Json& entry : *list)
                            if (auto value = decode(entry))
                                (r.*M).push_back(std::move(*value));
                }};
}

/// The record as an object, its fields in table order, then the unknown keys it carries in `extra`.
template <class Record>
Json encodeRecord(const Record& record, std::type_identity_t<std::span<const Field<Record>>> fields,
                  std::type_identity_t<Json Record::*> extra = nullptr)
{
    Json out = Json::object();
    for (const auto& f : fields)
        f.write(f, record, out);
    if (extra)
        appendExtra(out, record.*extra);
    return out;
}

/// The record read from `json` (a default record when it is not an object); keys the table does not
/// name go to `extra` when given.
template <class Record>
Record decodeRecord(const Json& json, std::type_identity_t<std::span<const Field<Record>>> fields,
                    std::type_identity_t<Json Record::*> extra = nullptr)
{
    Record record;
    if (!json.is_object())
        return record;
    for (const auto& f : fields)
        if (f.read)
            f.read(f, json, record);
    if (extra) {
        std::vector<std::string_view> known;
        known.reserve(fields.size());
        for (const auto& f : fields)
            known.push_back(f.name);
        record.*extra = extraFields(json, known);
    }
    return record;
}

} // namespace zornes::record_fields
