/*
 * Holds the bridge's shared state: the table of calls waiting for an answer, the two handler hooks
 * and the record of the discovery file. A call enters the table under its id, goes to the request
 * handler, and is completed by whoever takes its sender out, so the take decides who answers. One
 * mutex guards the table together with the number of the open start, a second the hooks, a third
 * the file record. Calls are accepted only between open_calls and close_calls_and_drain.
 */
#include "agent_bridge/agent_bridge_state.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/cloexec_file.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace zornes::agent_bridge {

namespace fs = std::filesystem;

// ---- system lookups ---------------------------------------------------------

namespace {

/// The token a discovery file holds; empty when it cannot be read.
std::string discovery_file_token(const fs::path& path)
{
    CloexecFile in(path, std::ios::in);
    std::stringstream text;
    text << in.rdbuf();
    auto content = parseBoundedSortedJson(text.str());
    if (!content || !content->is_object() || !content->contains("token") || !(*content)["token"].is_string())
        return {};
    return (*content)["token"].get<std::string>();
}

Result<fs::path> system_home_folder()
{
    // An empty HOME counts as unset and falls through to the password database, so the result is
    // not an empty path.
    if (const char* home = std::getenv("HOME"); home && *home)
        return ok(fs::path(home));
    // The strings that entry points to live in this buffer, so it must last until pw_dir has been
    // copied into the returned path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r returns its error number directly. A user without an entry is no error: rc is 0
    // and found stays null, which the next test catches.
    if (rc != 0)
        return makeError("no_home", std::generic_category().message(rc));
    if (!found || !found->pw_dir || !*found->pw_dir)
        return makeError("no_home", "the user has no home folder");
    return ok(fs::path(found->pw_dir));
}

std::optional<fs::path> system_executable_path()
{
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty())
        return std::nullopt;
    return path;
}

} // namespace

BridgeOptions BridgeOptions::system()
{
    BridgeOptions options;
    options.home_folder = system_home_folder;
    options.executable_path = system_executable_path;
    return options;
}

// ---- shared part ------------------------------------------------------------

bool BridgeShared::register_pending_request(uint64_t id, ReplySender sender, uint64_t start)
{
    std::lock_guard lock(m_pending_mutex);
    // Zero is tested on its own because m_open_start is 0 while stopped and would match it. A late
    // call of start 3 sees 0 after a stop, or 4 after a restart, and is refused both times.
    if (start == 0 || start != m_open_start)
        return false; // the sender is dropped outside the lock, by the caller's scope
    m_pending.insert_or_assign(id, std::move(sender));
    return true;
}

std::optional<ReplySender> BridgeShared::take_pending_request(uint64_t id)
{
    std::lock_guard lock(m_pending_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return std::nullopt;
    // Lookup and removal share one lock, so when an answer, a time-out and a stop compete for a
    // call, one gets the sender and the others get nullopt.
    ReplySender sender = std::move(it->second);
    m_pending.erase(it);
    return sender;
}

bool BridgeShared::request_waiting(uint64_t id)
{
    std::lock_guard lock(m_pending_mutex);
    return m_pending.contains(id);
}

void BridgeShared::open_calls(uint64_t start)
{
    std::lock_guard lock(m_pending_mutex);
    m_open_start = start;
}

std::vector<ReplySender> BridgeShared::close_calls_and_drain()
{
    std::map<uint64_t, ReplySender> drained;
    {
        std::lock_guard lock(m_pending_mutex);
        // Closing and emptying happen under the same lock: a call registered before this is
        // drained, one that comes after sees 0 and is refused, and none is left behind.
        m_open_start = 0;
        drained.swap(m_pending);
    }
    std::vector<ReplySender> out;
    out.reserve(drained.size());
    // The map is ordered by id, so the senders come out with the oldest call first.
    for (auto& [id, sender] : drained)
        out.push_back(std::move(sender));
    return out;
}

void BridgeShared::set_request_handler(RequestHandler handler)
{
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::move(handler);
}

void BridgeShared::set_failure_handler(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(m_handler_mutex);
    m_failure_handler = std::move(handler);
}

void BridgeShared::report_failure(const std::string& message)
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_handler_mutex);
        // The copy lets the handler run without the lock, so it may set a new handler itself
        // without deadlock, and a replacement from another thread does not destroy it mid-call.
        handler = m_failure_handler;
    }
    if (handler)
        handler(message);
}

Result<void> BridgeShared::emit_bridge_request(BridgeRequest request)
{
    RequestHandler handler;
    {
        std::lock_guard lock(m_handler_mutex);
        handler = m_handler;
    }
    // Calling an empty std::function would throw, so a missing hook becomes an ordinary error for
    // the caller to report.
    if (!handler)
        return makeError("webview_unavailable", "nothing in the app takes bridge calls");
    return handler(std::move(request));
}

// ---- state ------------------------------------------------------------------

AgentBridgeState::AgentBridgeState(BridgeOptions options)
    : m_shared(std::make_shared<BridgeShared>(std::move(options)))
{
}

void AgentBridgeState::set_discovery_file(fs::path path, std::string token)
{
    std::lock_guard lock(m_discovery_mutex);
    m_discovery_file = std::move(path);
    m_discovery_token = std::move(token);
}

void AgentBridgeState::remove_discovery_file()
{
    std::optional<fs::path> path;
    std::string token;
    {
        std::lock_guard lock(m_discovery_mutex);
        // Emptying the record while reading it makes a second call find nullopt and leave the disk
        // alone.
        path = std::exchange(m_discovery_file, std::nullopt);
        token = std::exchange(m_discovery_token, {});
    }
    // The file is read again at this moment: if it now holds another token, it stays. An
    // unreadable file gives empty text, which cannot equal a token that passed the length check in
    // agent_bridge_start.
    if (path && discovery_file_token(*path) == token) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

// ---- events and replies -----------------------------------------------------

uint64_t now_millis()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // number.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string bridge_event_message(std::string_view event, const SortedJson& data, uint64_t ts)
{
    SortedJson message{{"data", data}, {"event", event}, {"ts", ts}};
    return dumpJson(message);
}

void publish_bridge_event(AgentBridgeState& state, std::string_view event, const SortedJson& data)
{
    state.events().send(bridge_event_message(event, data, now_millis()));
}

void respond_to_request(AgentBridgeState& state, uint64_t id, SortedJson payload)
{
    if (auto sender = state.take_pending_request(id))
        AgentBridgeState::send_rpc_reply(std::move(*sender), std::move(payload));
}

} // namespace zornes::agent_bridge
