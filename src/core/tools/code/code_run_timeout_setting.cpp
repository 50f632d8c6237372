// The code run limit from the key-value settings.
#include "core/tools/code/code_run_timeout_setting.hpp"

#include "core/foundation/json.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::tools::code {

std::chrono::milliseconds codeRunTimeoutFromSettings(KeyValueStore* kv)
{
    if (!kv)
        return CODE_RUN_TIMEOUT_DEFAULT;
    auto stored = kv->get(std::string(CODE_RUN_TIMEOUT_KEY));
    if (!stored)
        return CODE_RUN_TIMEOUT_DEFAULT;
    Json value = parseJsonOrDiscarded(*stored);
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        return CODE_RUN_TIMEOUT_DEFAULT;
    double clamped = std::clamp(value.get<double>(), static_cast<double>(CODE_RUN_TIMEOUT_MIN.count()),
                                static_cast<double>(CODE_RUN_TIMEOUT_MAX.count()));
    return std::chrono::milliseconds(static_cast<int64_t>(clamped));
}

} // namespace zornes::tools::code
