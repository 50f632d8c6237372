/*
 * Turns a page command's name and JSON arguments into a call on the bridge or remote state and
 * passes the outcome to the caller's reply. The name is matched to an enum value first, and an
 * unknown name returns false before any argument is read. Immediate commands check their
 * arguments, act and reply before dispatch_command returns; the others share one coroutine spawned
 * on the context's runtime, whose completion handler replies. Argument errors travel as Result
 * values, and an exception that escapes the coroutine is turned into the same form.
 */
#include "lib/dispatch/dispatch_command.hpp"

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_commands.hpp"
#include "lib/dispatch/command_args.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace zornes::dispatch {

namespace asio = boost::asio;

namespace {

// The first three are handled inside dispatch_command itself; the other six go through run_async.
enum class Command {
    intro_finished,
    agent_bridge_emit,
    agent_bridge_respond,
    agent_bridge_start,
    agent_bridge_stop,
    agent_bridge_status,
    remote_server_start,
    remote_server_stop,
    remote_server_status,
};

// Selects by length first, then compares the bytes.
std::optional<Command> match_command(std::string_view name)
{
    // Each case label is the exact byte count of the names under it, so a new or renamed command
    // placed under another length would never match: agent_bridge_stop has 17 bytes,
    // agent_bridge_start 18.
    switch (name.size()) {
    case 14:
        if (name == "intro_finished")
            return Command::intro_finished;
        break;
    case 17:
        if (name == "agent_bridge_emit")
            return Command::agent_bridge_emit;
        if (name == "agent_bridge_stop")
            return Command::agent_bridge_stop;
        break;
    case 18:
        if (name == "agent_bridge_start")
            return Command::agent_bridge_start;
        if (name == "remote_server_stop")
            return Command::remote_server_stop;
        break;
    case 19:
        if (name == "agent_bridge_status")
            return Command::agent_bridge_status;
        if (name == "remote_server_start")
            return Command::remote_server_start;
        break;
    case 20:
        if (name == "agent_bridge_respond")
            return Command::agent_bridge_respond;
        if (name == "remote_server_status")
            return Command::remote_server_status;
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Rebuilds a server command's answer as plain nlohmann::json, whose objects keep their keys in
// sorted order. An error passes through unchanged.
Result<nlohmann::json> sorted(Result<Json> result)
{
    if (!result)
        return result.error();
    return ok(nlohmann::json(*result));
}

// ---- immediate commands -----------------------------------------------------

Result<nlohmann::json> run_emit(const ArgumentReader& args, CommandContext& context)
{
    auto event = args.read_string("event");
    if (!event)
        return event.error();
    // Both arguments are read before anything is published, so a call that lacks one has no
    // effect. A null data is accepted; a missing one is not.
    auto data = args.read_value("data");
    if (!data)
        return data.error();
    agent_bridge::publish_bridge_event(context.bridge, *event, *data);
    return ok(nlohmann::json(nullptr));
}

Result<nlohmann::json> run_respond(const ArgumentReader& args, CommandContext& context)
{
    auto id = args.read_u64("id");
    if (!id)
        return id.error();
    auto payload = args.read_value("payload");
    if (!payload)
        return payload.error();
    // The payload is moved out of its Result, which must not be read after this.
    agent_bridge::respond_to_request(context.bridge, *id, std::move(*payload));
    return ok(nlohmann::json(nullptr));
}

// ---- asynchronous commands --------------------------------------------------

asio::awaitable<Result<Json>> run_async(Command command, std::string name, CommandArgs args,
                                        CommandContext context)
{
    // The context is a copy, but its bridge and remote members are references, so both states must
    // outlive every spawned task.
    switch (command) {
    case Command::agent_bridge_start: {
        // The reader holds only a view of name and a reference to args.object; both are by-value
        // parameters and so live in the coroutine's frame.
        ArgumentReader reader(name, args.object);
        auto token = reader.read_string("token");
        if (!token)
            co_return token.error();
        auto version = reader.read_string("appVersion");
        if (!version)
            co_return version.error();
        co_return co_await agent_bridge::agent_bridge_start(context.bridge, context.runtime, std::move(*token),
                                                            std::move(*version));
    }
    case Command::agent_bridge_stop:
        // Stop and status yield plain values, so ok() wraps them; the two start calls hand on
        // their own results, errors included.
        co_return ok(co_await agent_bridge::agent_bridge_stop(context.bridge));
    case Command::agent_bridge_status:
        co_return ok(co_await agent_bridge::agent_bridge_status(context.bridge));
    case Command::remote_server_start:
        co_return co_await remote::remote_server_start(context.remote, context.runtime);
    case Command::remote_server_stop:
        co_return ok(co_await remote::remote_server_stop(context.remote));
    case Command::remote_server_status:
        co_return ok(co_await remote::remote_server_status(context.remote));
    // Reached only if an immediate command is spawned by mistake; it still gets an answer.
    default:
        co_return makeError("internal", "not an asynchronous command");
    }
}

} // namespace

std::string command_not_found_text(std::string_view name)
{
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

bool dispatch_command(std::string_view name, CommandArgs args, CommandContext& context, Reply reply)
{
    auto command = match_command(name);
    if (!command)
        return false;

    switch (*command) {
    case Command::intro_finished:
        // Calling an empty std::function would throw, so without a callback the command simply
        // succeeds.
        if (context.finishIntro)
            context.finishIntro();
        reply(ok(nlohmann::json(nullptr)));
        return true;
    case Command::agent_bridge_emit:
        reply(run_emit(ArgumentReader(name, args.object), context));
        return true;
    case Command::agent_bridge_respond:
        reply(run_respond(ArgumentReader(name, args.object), context));
        return true;
    default:
        break;
    }

    // The task owns copies of everything it needs; the dispatcher keeps nothing.
    asio::co_spawn(context.runtime, run_async(*command, std::string(name), std::move(args), context),
                   [reply = std::move(reply)](std::exception_ptr failure, Result<Json> result) {
                       // After an exception the result holds no real answer, so the failure is
                       // checked first.
                       if (failure) {
                           // This text remains when the thrown object does not derive from
                           // std::exception.
                           std::string message = "command failed";
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& error) {
                               message = error.what();
                           } catch (...) {
                           }
                           reply(makeError("internal", message));
                           return;
                       }
                       reply(sorted(std::move(result)));
                   });
    // True means the command was accepted; its reply may still be to come.
    return true;
}

} // namespace zornes::dispatch
