#pragma once
// Routes one `invoke` call from a page: a name with a facility prefix
// ("dialog|save") is checked against the permission list and handed to its
// facility; any other name goes to the command handler (the nine commands).
// Every call is answered exactly once. Main thread.

#include "shell/access_control.hpp"
#include "shell/facility.hpp"
#include "shell/reply.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace zornes::shell {

/// The nine commands: false when the name is not one of them (the reply is then
/// left to the router). `args` is empty when the call carried no argument object.
using CommandHandler = std::function<bool(std::string_view name, std::optional<nlohmann::json> args, Reply& reply)>;

class CommandRouter {
public:
    CommandRouter(const AccessControl& access, FacilityRegistry& facilities, CommandHandler commands);

    void route(std::string_view name, std::optional<nlohmann::json> args, Reply reply);

private:
    const AccessControl& m_access;
    FacilityRegistry& m_facilities;
    CommandHandler m_commands;
};

} // namespace zornes::shell
