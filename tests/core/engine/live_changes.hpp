#pragma once
// What a listener does with the live events of a LiveViewFeed, written once
// more for the tests, to check that nothing is lost on the way.

#include "core/foundation/json.hpp"

namespace zornes::engine {

/// The view `base` after the change event `changes`.
inline Json applied(Json base, const Json& changes)
{
    if (changes.contains("plan"))
        base["plan"] = changes.at("plan");
    for (const char* field : {"taskStates", "blackboard"})
        if (changes.contains(field))
            for (const auto& [key, value] : changes.at(field).items())
                base[field][key] = value;
    if (changes.contains("blackboardRemoved"))
        for (const auto& key : changes.at("blackboardRemoved"))
            base["blackboard"].erase(key.get<std::string>());
    Json streams = base.value("streamingArtifacts", Json::object());
    if (changes.contains("streamAppend"))
        for (const auto& [id, text] : changes.at("streamAppend").items())
            streams[id] = streams.value(id, "") + text.get<std::string>();
    if (changes.contains("streamSet"))
        for (const auto& [id, text] : changes.at("streamSet").items())
            streams[id] = text;
    if (changes.contains("streamEnded"))
        for (const auto& id : changes.at("streamEnded"))
            streams.erase(id.get<std::string>());
    base.erase("streamingArtifacts");
    if (!streams.empty())
        base["streamingArtifacts"] = streams;
    return base;
}

} // namespace zornes::engine
