/*
 * Drives a bridge through start, status and stop, and checks what these leave behind: the answer,
 * the files in the home folder and the loopback port. Each test builds its own fixture, and some
 * change its options first to force a port, a missing home folder or a missing executable path.
 * Files are read back from disk and sockets are real, so the results are seen as another program
 * would see them.
 */
#include "agent_bridge/bridge_fixture.hpp"
#include "agent_bridge/loopback_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace zornes::agent_bridge {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::BridgeFixture;

// A file that cannot be opened reads as an empty text, so the comparison that follows fails rather
// than this helper.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path)
{
    // Zeroed first, so a path that cannot be read gives mode 0 and matches none of the expected
    // modes.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Follows one bridge through a first start, a repeated start and two stops, comparing the files
// and the status with the first answer after each step.
TEST(BridgeCommands, StartPublishesOwnerOnlyDiscoveryFilesAndStopRemovesThem)
{
    BridgeFixture bridge;
    auto started = bridge.start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    uint16_t port = (*started)["port"].get<uint16_t>();
    fs::path discovery = bridge.folder() / "agent-bridge.json";
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(started->dump(), Json({{"url", url}, {"port", port}, {"discovery_path", discovery.string()}}).dump());

    // The file: pretty with two spaces, sorted keys, no trailing line break, owner-only.
    std::string text = read_file(discovery);
    auto content = SortedJson::parse(text);
    EXPECT_EQ(text, content.dump(2));
    EXPECT_NE(text.back(), '\n');
    std::vector<std::string> keys;
    for (auto& [key, value] : content.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "exe", "pid", "port", "protocol", "startedAt", "token", "url"}));
    EXPECT_EQ(content["appVersion"], "0.1.15");
    EXPECT_EQ(content["exe"], "/opt/kz/kestrivel-zornes");
    EXPECT_EQ(content["pid"], ::getpid());
    EXPECT_EQ(content["port"], port);
    EXPECT_EQ(content["protocol"], 1);
    EXPECT_EQ(content["token"], testing::BRIDGE_TOKEN);
    EXPECT_EQ(content["url"], url);
    // A count of seconds since 1970 would fall far below this bound, so the value has to be finer,
    // as milliseconds are.
    EXPECT_GT(content["startedAt"].get<uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(mode_of(discovery), 0600u);
    EXPECT_EQ(mode_of(bridge.folder()), 0700u);
    auto app = SortedJson::parse(read_file(bridge.folder() / "app.json"));
    EXPECT_EQ(app.size(), 3u);
    EXPECT_EQ(app["exe"], "/opt/kz/kestrivel-zornes");
    EXPECT_EQ(mode_of(bridge.folder() / "app.json"), 0600u);
    // No temporary file may remain beside the published ones.
    for (const auto& entry : fs::directory_iterator(bridge.folder()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);

    // A second start, even with a short token, answers the running bridge and rewrites nothing.
    auto again = bridge.start("short");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dump(), started->dump());
    EXPECT_EQ(read_file(discovery), text);
    EXPECT_EQ(bridge.status().dump(), started->dump());

    EXPECT_EQ(bridge.stop(), Json(nullptr));
    EXPECT_FALSE(fs::exists(discovery));
    // Stopping takes away only the discovery file; app.json stays for the time when no bridge
    // runs.
    EXPECT_TRUE(fs::exists(bridge.folder() / "app.json"));
    EXPECT_EQ(bridge.status(), Json(nullptr));
    EXPECT_FALSE(testing::loopback_port_open(port));
    // Stopping again, and removing the file again, do nothing.
    EXPECT_EQ(bridge.stop(), Json(nullptr));
    bridge.state.remove_discovery_file();
}

// Stopping must look at the file's content, since the path alone does not tell whose file it is.
TEST(BridgeCommands, StoppingKeepsADiscoveryFileAnotherCopyWroteSince)
{
    BridgeFixture bridge;
    ASSERT_TRUE(bridge.start().has_value());
    fs::path discovery = bridge.folder() / "agent-bridge.json";
    // Another copy of the application started its bridge and published its own file.
    auto theirs = SortedJson::parse(read_file(discovery));
    // Only the token changes. Process id, port and address remain this bridge's own, so the token
    // alone has to mark the file as another's.
    theirs["token"] = std::string(40, 'z');
    std::ofstream(discovery) << theirs.dump(2);
    EXPECT_EQ(bridge.stop(), Json(nullptr));
    ASSERT_TRUE(fs::exists(discovery)) << "the other copy's discovery file was deleted";
    EXPECT_EQ(SortedJson::parse(read_file(discovery))["token"], std::string(40, 'z'));
}

// When ownership cannot be established, the file has to stay, even though it does hold this
// bridge's token.
TEST(BridgeCommands, StoppingKeepsADiscoveryFileNestedTooDeepToRead)
{
    BridgeFixture bridge;
    ASSERT_TRUE(bridge.start().has_value());
    fs::path discovery = bridge.folder() / "agent-bridge.json";
    // Our own token, beside a value nested past the parser's limit: the file is not read, so not taken for ours.
    std::string ours = read_file(discovery);
    // The last closing brace is cut off and put back after the added field. The text stays
    // well-formed JSON with all its fields, so the depth of 100,000 arrays is the only reason to
    // refuse it.
    std::string deep = ours.substr(0, ours.rfind('}')) + ",\"pad\":" + std::string(100'000, '[') +
                       std::string(100'000, ']') + "}";
    std::ofstream(discovery) << deep;
    EXPECT_EQ(bridge.stop(), Json(nullptr));
    ASSERT_TRUE(fs::exists(discovery)) << "a file that could not be read was taken for this copy's own";
    EXPECT_EQ(read_file(discovery), deep);
}

// Each case breaks one condition of starting and expects the exact message, with the status still
// null afterwards.
TEST(BridgeCommands, FailedStartsLeaveTheBridgeStopped)
{
    // `adjust` changes the options as the fixture is built, while `prepare` puts an obstacle into
    // the home folder before the start. `expected` is a function because the messages contain that
    // folder's path, known only once the fixture exists.
    struct Case {
        const char* label;
        std::function<void(BridgeOptions&)> adjust;
        std::function<void(const fs::path& home)> prepare;
        std::string token;
        std::function<std::string(const fs::path& home)> expected;
    };
    const std::vector<Case> cases = {
        {"token of 31 bytes", {}, {}, testing::BRIDGE_TOKEN.substr(0, 31),
         [](const fs::path&) { return std::string("agent bridge token too short"); }},
        {"no home folder",
         [](BridgeOptions& o) { o.home_folder = [] { return Result<fs::path>(makeError("no_home", "HOME is not set")); }; },
         {}, testing::BRIDGE_TOKEN, [](const fs::path&) { return std::string("no home directory: HOME is not set"); }},
        {"folder cannot be made", {}, [](const fs::path& home) { std::ofstream(home / ".kestrivel-zornes") << "file"; },
         testing::BRIDGE_TOKEN,
         [](const fs::path& home) {
             // A plain file stands where the folder belongs, so the system's own text for that
             // error ends the message.
             return "could not create " + (home / ".kestrivel-zornes").string() + ": Not a directory";
         }},
        {"file cannot be written", {},
         [](const fs::path& home) { fs::create_directories(home / ".kestrivel-zornes" / "agent-bridge.json" / "x"); },
         testing::BRIDGE_TOKEN,
         [](const fs::path& home) {
             // A folder that is not empty stands at the discovery file's path, so the file cannot
             // take its place.
             return "could not write " + (home / ".kestrivel-zornes" / "agent-bridge.json").string() +
                    ": Is a directory";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BridgeFixture bridge(c.adjust);
        // Calling an empty std::function throws, so cases without an obstacle skip this.
        if (c.prepare)
            c.prepare(bridge.home);
        auto started = bridge.start(c.token);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().message, c.expected(bridge.home));
        EXPECT_EQ(bridge.status(), Json(nullptr));
    }
    // 32 bytes are enough.
    BridgeFixture bridge;
    // Together with the 31-byte case above, this pins the limit from both sides.
    EXPECT_TRUE(bridge.start(testing::BRIDGE_TOKEN.substr(0, 32)).has_value());
}

// Covers a start whose wished-for port is busy, the request counter across a restart, and a start
// that does not know its executable.
TEST(BridgeCommands, TakenPreferredPortFallsBackToAFreeOneAndIdsKeepCounting)
{
    // Occupy a port and ask for it.
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor stays open to the end of the test, so
    // that port remains taken while the bridge starts.
    asio::ip::tcp::acceptor occupant(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    uint16_t taken = occupant.local_endpoint().port();
    BridgeFixture bridge([taken](BridgeOptions& o) { o.preferred_port = taken; });
    auto started = bridge.start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    uint16_t port = (*started)["port"].get<uint16_t>();
    EXPECT_NE(port, taken);
    auto content = SortedJson::parse(read_file(bridge.folder() / "agent-bridge.json"));
    EXPECT_EQ(content["port"], port);

    // Ids are never reused across stop and start.
    EXPECT_EQ(bridge.state.shared()->take_request_id(), 1u);
    bridge.stop();
    ASSERT_TRUE(bridge.start().has_value());
    // The restarted bridge goes on from 1 to 2, so the counter must not belong to a single run.
    EXPECT_EQ(bridge.state.shared()->take_request_id(), 2u);

    // Without an executable path there is no app.json and "exe" is null.
    BridgeFixture nameless([](BridgeOptions& o) { o.executable_path = [] { return std::optional<fs::path>(); }; });
    ASSERT_TRUE(nameless.start().has_value());
    EXPECT_TRUE(SortedJson::parse(read_file(nameless.folder() / "agent-bridge.json"))["exe"].is_null());
    EXPECT_FALSE(fs::exists(nameless.folder() / "app.json"));
}

// A program started while the bridge runs, the way the web view starts its helpers: it keeps
// every descriptor that is not close-on-exec.
class InheritingChild {
public:
    InheritingChild()
    {
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program, nullptr, nullptr, argv, environ), 0);
    }
    // Killing ends the sleep at once instead of after its 60 seconds, and waiting collects the
    // process so that no zombie is left.
    ~InheritingChild()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = 0;
};

// A listening socket stays open as long as any process holds a descriptor for it, so closing it in
// the bridge frees the port only if the child did not inherit it.
TEST(BridgeCommands, OffReleasesThePortEvenWithAChildProgramRunning)
{
    // A port that is free now, as the usual port would be.
    uint16_t usual = 0;
    {
        // The inner scope closes the probe, which gives the port back before the bridge asks for
        // it.
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        usual = probe.local_endpoint().port();
    }
    BridgeFixture bridge([usual](BridgeOptions& o) { o.preferred_port = usual; });
    // The rest proves something only if the bridge really got this port and not a fallback.
    ASSERT_EQ(bridge.start_port(), usual);
    // An answered request shows that the listener is open before the child is spawned, so a
    // descriptor that could be inherited would be.
    ASSERT_EQ(testing::loopback_request(usual, boost::beast::http::verb::get, "/v1/health").status, 200);

    InheritingChild helper;
    bridge.stop();
    EXPECT_FALSE(testing::loopback_port_open(usual));
    // The child is still alive here. Had it kept the listener, the port would be busy and the
    // bridge would come up on another one.
    EXPECT_EQ(bridge.start_port(), usual);
}

} // namespace
} // namespace zornes::agent_bridge
