/*
 * Reads single arguments out of a JSON params object, checking type first and limits after.
 * Absence gives an empty optional, so callers choose their own defaults, while a present but unfit
 * value leaves through `refuse` as an exception. The enum reader builds on the string reader and
 * inherits its treatment of empty text.
 */
#include "core/bridge/bridge_params.hpp"

#include "core/bridge/agent_bridge_error.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::bridge {

namespace {

[[noreturn]] void refuse(const std::string& key, const std::string& text)
{
    throw AgentBridgeError("bad_request", "`" + key + "`" + text);
}

const Json* present(const Json& params, const std::string& key)
{
    // Params that are null or an array count as having no arguments, so a required key is still
    // refused by name.
    if (!params.is_object())
        return nullptr;
    auto it = params.find(key);
    if (it == params.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

std::optional<std::string> readStringParam(const Json& params, const std::string& key, StringParamOptions options)
{
    const Json* value = present(params, key);
    if (value && !value->is_string())
        refuse(key, " must be a string");
    if (!value || value->get_ref<const std::string&>().empty()) {
        if (options.required)
            refuse(key, " is required");
        return std::nullopt;
    }
    const std::string& text = value->get_ref<const std::string&>();
    // With a `max` of 3, "ab" plus one emoji outside the basic plane counts 4 units and is
    // refused.
    if (options.max && js::jsLength(text) > *options.max)
        refuse(key, " exceeds " + std::to_string(*options.max) + " characters");
    return text;
}

std::optional<double> readNumberParam(const Json& params, const std::string& key, NumberParamOptions options)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        refuse(key, " must be a number");
    double number = value->get<double>();
    // Must come before the range checks: NaN compares false with both bounds and would pass them.
    if (!std::isfinite(number))
        refuse(key, " must be a number");
    // Judged by value, not by JSON type: 2.0 passes, 2.5 truncates to 2 and is refused.
    if (options.integer && std::trunc(number) != number)
        refuse(key, " must be an integer");
    // Both bounds are inclusive: with `min` 1, the number 1 passes and 0.5 is refused.
    if (options.min && number < *options.min)
        refuse(key, " must be \xE2\x89\xA5 " + js::numberToString(*options.min));
    if (options.max && number > *options.max)
        refuse(key, " must be \xE2\x89\xA4 " + js::numberToString(*options.max));
    return number;
}

std::optional<bool> readBooleanParam(const Json& params, const std::string& key)
{
    const Json* value = present(params, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        refuse(key, " must be a boolean");
    return value->get<bool>();
}

std::optional<std::string> readEnumParam(const Json& params, const std::string& key,
                                         const std::vector<std::string>& allowed)
{
    auto text = readStringParam(params, key);
    // An empty text ends here as absent, even if `allowed` lists one.
    if (!text)
        return std::nullopt;
    if (std::find(allowed.begin(), allowed.end(), *text) == allowed.end()) {
        std::string joined;
        for (const auto& option : allowed)
            joined += (joined.empty() ? "" : ", ") + option;
        refuse(key, " must be one of: " + joined);
    }
    return text;
}

} // namespace zornes::bridge
