#pragma once
// The argument readers every bridge method uses on its params object. Each
// failure throws AgentBridgeError "bad_request" with a message that starts
// with the key in backquotes. Lengths count UTF-16 code units and numbers are
// written as JavaScript writes them. Pure; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::bridge {

struct StringParamOptions {
    bool required = false;
    std::optional<int64_t> max;
};

struct NumberParamOptions {
    bool integer = false; // the `int` option
    std::optional<double> min;
    std::optional<double> max;
};

/// A text; missing, null and "" are absent (" is required" when required).
std::optional<std::string> readStringParam(const Json& params, const std::string& key, StringParamOptions options = {});
/// A number; missing and null are absent.
std::optional<double> readNumberParam(const Json& params, const std::string& key, NumberParamOptions options = {});
/// A boolean; missing and null are absent.
std::optional<bool> readBooleanParam(const Json& params, const std::string& key);
/// One of the allowed texts; absent stays absent.
std::optional<std::string> readEnumParam(const Json& params, const std::string& key,
                                         const std::vector<std::string>& allowed);

} // namespace zornes::bridge
