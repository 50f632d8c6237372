/*
 * Picks the receiver of a call by whether its name contains a bar, and turns refusals and
 * exceptions into error replies. A receiver that returns false must leave the reply unused,
 * because the router then answers.
 */
#include "shell/command_router.hpp"

#include "core/foundation/logger.hpp"

#include <exception>
#include <string>

namespace zornes::shell {

namespace {

void refuse(Reply& reply, std::string_view name, std::string_view why)
{
    reply(error_text("Command " + std::string(name) + std::string(why)));
}

} // namespace

CommandRouter::CommandRouter(const AccessControl& access, FacilityRegistry& facilities, CommandHandler commands)
    : m_access(access), m_facilities(facilities), m_commands(std::move(commands))
{
}

void CommandRouter::route(std::string_view name, std::optional<nlohmann::json> args, Reply reply)
{
    try {
        auto bar = name.find('|');
        if (bar == std::string_view::npos) {
            if (!m_commands || !m_commands(name, std::move(args), reply))
                refuse(reply, name, " not found");
            return;
        }
        // The full name is checked before the lookup, so an unlisted operation gets the same
        // answer whether or not its facility exists.
        if (!m_access.allows(name)) {
            refuse(reply, name, " not allowed by ACL");
            return;
        }
        // For "dialog|save" the bar is at 6: the registry is asked for "dialog" and the facility
        // gets "save".
        Facility* facility = m_facilities.find(name.substr(0, bar));
        static const nlohmann::json NO_ARGS = nlohmann::json::object();
        if (!facility || !facility->call(name.substr(bar + 1), args ? *args : NO_ARGS, reply))
            refuse(reply, name, " not found");
    } catch (const std::exception& e) {
        log::error("[shell]", "command {} failed: {}", name, e.what());
        // A receiver may have taken the reply before it threw.
        if (reply)
            reply(error_text(std::string("Command ") + std::string(name) + " failed: " + e.what()));
    }
}

} // namespace zornes::shell
