// Readers of a core method's params.
#include "core/foundation/method_params.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/result.hpp"

#include <cmath>

namespace zornes::core {

namespace {

/// The value under `key`, or null when the params lack it (or are no object).
const Json* present(const Json& params, std::string_view key)
{
    if (!params.is_object())
        return nullptr;
    auto found = params.find(key);
    if (found == params.end() || found->is_null())
        return nullptr;
    return &*found;
}

const Json& required(const Json& params, std::string_view key, std::string_view within)
{
    const Json* value = present(params, key);
    if (!value)
        badParam(key, "is required", within);
    return *value;
}

/// A required value that `isKind` accepts; else "`key` " + `must`.
const Json& requiredOfKind(const Json& params, std::string_view key, std::string_view within,
                           bool (Json::*isKind)() const noexcept, std::string_view must)
{
    const Json& value = required(params, key, within);
    if (!(value.*isKind)())
        badParam(key, must, within);
    return value;
}

bool isWholeNumber(const Json& value)
{
    if (value.is_number_integer())
        return true;
    if (!value.is_number_float())
        return false;
    double number = value.get<double>();
    return std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15;
}

} // namespace

Json paramsObject(const Json& params, std::string_view method)
{
    if (params.is_null())
        return Json::object();
    if (!params.is_object())
        throw CoreError("bad_request", "The parameters of " + std::string(method) + " must be an object");
    return params;
}

void badParam(std::string_view key, std::string_view must, std::string_view within)
{
    throw CoreError("bad_request", "`" + std::string(within) + std::string(key) + "` " + std::string(must));
}

const Json& requireValue(const Json& params, std::string_view key, std::string_view within)
{
    return required(params, key, within);
}

std::string requireText(const Json& params, std::string_view key, EmptyText empty, std::string_view within)
{
    const Json& value = required(params, key, within);
    if (!value.is_string())
        badParam(key, "must be a text", within);
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() && empty == EmptyText::Refused)
        badParam(key, "must not be empty", within);
    return text;
}

std::optional<std::string> optionalText(const Json& params, std::string_view key, std::string_view within)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        badParam(key, "must be a text", within);
    return value->get<std::string>();
}

std::optional<int64_t> optionalInteger(const Json& params, std::string_view key, std::string_view within)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!isWholeNumber(*value))
        badParam(key, "must be a whole number", within);
    return clampedInteger(*value);
}

std::optional<double> optionalNumber(const Json& params, std::string_view key, std::string_view within)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number() || !std::isfinite(value->get<double>()))
        badParam(key, "must be a number", within);
    return value->get<double>();
}

std::optional<bool> optionalFlag(const Json& params, std::string_view key, std::string_view within)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        badParam(key, "must be true or false", within);
    return value->get<bool>();
}

bool requireFlag(const Json& params, std::string_view key, std::string_view within)
{
    required(params, key, within);
    return *optionalFlag(params, key, within);
}

const Json& requireObject(const Json& params, std::string_view key, std::string_view within)
{
    return requiredOfKind(params, key, within, &Json::is_object, "must be an object");
}

std::optional<Json> optionalObject(const Json& params, std::string_view key, std::string_view within)
{
    if (!present(params, key))
        return std::nullopt;
    return requireObject(params, key, within);
}

const Json& requireList(const Json& params, std::string_view key, std::string_view within)
{
    return requiredOfKind(params, key, within, &Json::is_array, "must be a list");
}

std::optional<Json> optionalList(const Json& params, std::string_view key, std::string_view within)
{
    if (!present(params, key))
        return std::nullopt;
    return requireList(params, key, within);
}

} // namespace zornes::core
