/*
 * Sends a table of command names through a CommandRouter built on the app's configured
 * permissions, a registry with one fake dialog facility, and a lambda that takes a single command.
 * The error text of a row shows which step ended it: the permission list, the facility lookup or
 * the command lambda. Names with a bar are held against the list first, names without one go to
 * the lambda. Each row must be answered exactly once before route returns.
 */
#include "app_config/app_configuration.hpp"
#include "shell/command_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zornes::shell {
namespace {

/// A dialog facility that has only `message`.
class FakeDialogs : public Facility {
public:
    std::string_view name() const override { return "dialog"; }
    bool call(std::string_view operation, const nlohmann::json&, Reply& reply) override
    {
        // Returning false without replying leaves the answer to the router: dialog|open is on the
        // permission list, is declined here and ends as not found.
        if (operation != "message")
            return false;
        reply(ok(nlohmann::json("dialog answered")));
        return true;
    }
};

struct Answer {
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
    int calls = 0;
};

TEST(CommandRouterTest, PermissionListBeforeFacilitiesAndCommandsBeforeNotFound)
{
    AccessControl access(app_config::make_app_configuration().permissions.operations);
    FacilityRegistry facilities;
    facilities.add(std::make_unique<FakeDialogs>());
    std::optional<nlohmann::json> seen_args;
    CommandRouter router(access, facilities, [&](std::string_view name, std::optional<nlohmann::json> args, Reply& reply) {
        if (name != "intro_finished")
            return false;
        seen_args = args;
        reply(ok(nlohmann::json(nullptr)));
        return true;
    });

    struct Case {
        std::string name;
        std::optional<std::string> error; // nothing: answered with a value
    };
    const Case cases[] = {
        {"intro_finished", std::nullopt},
        {"Intro_finished", "Command Intro_finished not found"},
        {"intro_finished_", "Command intro_finished_ not found"},
        {"", "Command  not found"},
        {"dialog|message", std::nullopt},
        {"dialog|ask", "Command dialog|ask not allowed by ACL"},
        {"dialog|open", "Command dialog|open not found"},
        {"menu|new", "Command menu|new not found"},
        {"fs|remove_file", "Command fs|remove_file not allowed by ACL"},
        {"evil|intro_finished", "Command evil|intro_finished not allowed by ACL"},
        {"|", "Command | not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer;
        router.route(c.name, nlohmann::json::object(), [&](Result<nlohmann::json> result) {
            ++answer.calls;
            if (result)
                answer.value = *result;
            else
                answer.error = result.error().message;
        });
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.error, c.error);
    }

    // A call without an argument object reaches the command as such.
    router.route("intro_finished", std::nullopt, [](Result<nlohmann::json>) {});
    // The table's first row left an empty object in seen_args, so an empty optional here shows
    // that this call ran the lambda again and got no arguments.
    EXPECT_FALSE(seen_args.has_value());
}

} // namespace
} // namespace zornes::shell
