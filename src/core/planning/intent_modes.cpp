#include "core/planning/intent_modes.hpp"

#include "core/planning/embedded_data.hpp"

namespace zornes::planning {

namespace {

IntentModeTable parseTable()
{
    Json data = Json::parse(embedded::intentModesJson());
    IntentModeTable table;
    table.defaultColor = data.at("defaultColor").get<std::string>();
    for (const Json& entry : data.at("modes")) {
        IntentMode mode;
        mode.id = entry.at("id").get<std::string>();
        mode.color = entry.at("color").get<std::string>();
        mode.hud = entry.at("hud").get<std::string>();
        mode.triggers = entry.at("triggers").get<std::vector<std::string>>();
        table.modes.push_back(std::move(mode));
    }
    return table;
}

} // namespace

const IntentMode* IntentModeTable::find(std::string_view id) const
{
    for (const IntentMode& mode : modes) {
        if (mode.id == id) {
            return &mode;
        }
    }
    return nullptr;
}

const IntentModeTable& INTENT_MODES()
{
    static const IntentModeTable table = parseTable();
    return table;
}

Json intentModesToJson()
{
    Json modes = Json::array();
    for (const IntentMode& mode : INTENT_MODES().modes) {
        modes.push_back(Json{{"id", mode.id}, {"color", mode.color}, {"hud", mode.hud}});
    }
    return Json{{"modes", std::move(modes)}, {"defaultColor", INTENT_MODES().defaultColor}};
}

} // namespace zornes::planning
