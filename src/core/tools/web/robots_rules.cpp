/*
 * Turns robots.txt text into the path prefixes closed to this crawler, and tests paths against
 * them. `parseRobots` walks the lines with two flags, one for whether the current group is
 * addressed to us and one for whether the last field read was a user-agent. `robotsAllows` then
 * compares a path with the prefixes kept.
 */
#include "core/tools/web/robots_rules.hpp"

#include "core/foundation/js/js_text.hpp"
#include <algorithm>
#include <cctype>

namespace zornes::tools::web {

namespace {

bool addressesUs(std::string_view agent)
{
    return agent == "*" || js::lowerForMatching(agent).find("kestrivel") != std::string::npos;
}

} // namespace

RobotsRules parseRobots(std::string_view text)
{
    text = text.substr(0, ROBOTS_TEXT_LIMIT);
    RobotsRules rules;
    bool applies = false;
    bool lastWasAgent = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (size_t hash = raw.find('#'); hash != std::string_view::npos)
            raw = raw.substr(0, hash);
        const std::string line = js::jsTrim(raw);
        size_t colon = line.find(':');
        // A skipped line leaves `lastWasAgent` alone, so a blank or comment line between two
        // user-agent lines does not split their group.
        if (line.empty() || colon == std::string::npos)
            continue;
        const std::string field = js::lowerForMatching(js::jsTrim(std::string_view(line).substr(0, colon)));
        const std::string value = js::jsTrim(std::string_view(line).substr(colon + 1));
        if (field == "user-agent") {
            // A run of user-agent lines opens one group; a new run starts a new group.
            if (!lastWasAgent)
                applies = false;
            applies = applies || addressesUs(value);
            lastWasAgent = true;
            continue;
        }
        lastWasAgent = false;
        // An empty Disallow forbids nothing; stored, it would be an empty prefix, which every path
        // starts with.
        if (field == "disallow" && applies && !value.empty())
            rules.disallowed.emplace_back(value);
    }
    return rules;
}

bool robotsAllows(const RobotsEntry& rules, std::string_view path)
{
    if (!rules)
        return true;
    // The comparison is plain text: "/a" refuses "/a/b" and "/abc" alike.
    return std::none_of(rules->disallowed.begin(), rules->disallowed.end(),
                        [&](const std::string& prefix) { return path.substr(0, prefix.size()) == prefix; });
}

} // namespace zornes::tools::web
