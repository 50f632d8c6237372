#pragma once
// One accepted bridge call, as the server hands it to whoever answers calls.
// A plain value; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <string>

namespace zornes::agent_bridge {

struct BridgeRequest {
    uint64_t id = 0;
    std::string method;
    SortedJson params;

    /// {"id","method","params"}, the call's wire form.
    SortedJson to_json() const { return SortedJson{{"id", id}, {"method", method}, {"params", params}}; }
};

} // namespace zornes::agent_bridge
