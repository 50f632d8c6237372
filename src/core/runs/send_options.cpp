#include "core/runs/send_options.hpp"

#include "core/foundation/json_fields.hpp"

namespace zornes::runs {

SendOptions sendOptionsFromJson(const Json& json)
{
    SendOptions options;
    options.workflowMode = textField(json, "workflowMode");
    if (auto count = numberField(json, "variantCount"); count && *count >= 1)
        options.variantCount = static_cast<int>(std::min(*count, 1e6));
    if (const Json* compare = fieldOf(json, "compareBaseline"); compare && compare->is_boolean())
        options.compareBaseline = compare->get<bool>();
    return options;
}

} // namespace zornes::runs
