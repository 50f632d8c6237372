#pragma once
// `INTENT_MODES`: the 107 intent modes in their fixed order (the order breaks
// ties in detection), each with its colour, short label and trigger phrases,
// and the colour shown when no mode is detected. Read from data/intent_modes.json,
// compiled in and shared with the page. Immutable after first use; any thread.

#include "core/foundation/json.hpp"

#include <string>
#include <vector>

namespace zornes::planning {

/// One entry of the intent table.
struct IntentMode {
    std::string id;
    std::string color;
    std::string hud;
    /// Ordered phrases; matched lower-cased, as substrings.
    std::vector<std::string> triggers;
};

struct IntentModeTable {
    /// In table order.
    std::vector<IntentMode> modes;
    std::string defaultColor;

    /// The mode with this id, or null.
    const IntentMode* find(std::string_view id) const;
};

/// The one intent table.
const IntentModeTable& INTENT_MODES();

/// {id, color, hud} of every mode in order and `defaultColor`, for the page.
Json intentModesToJson();

} // namespace zornes::planning
