#include "core/runs/send_options.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/method_params.hpp"

#include <algorithm>

namespace zornes::runs {

SendOptions sendOptionsFromJson(const Json& json)
{
    SendOptions options;
    options.workflowMode = core::optionalText(json, "workflowMode", "options.");
    if (auto count = core::optionalNumber(json, "variantCount", "options."); count && *count >= 1)
        options.variantCount = static_cast<int>(std::min(*count, 1e6));
    options.compareBaseline = core::optionalFlag(json, "compareBaseline", "options.");
    return options;
}

} // namespace zornes::runs
