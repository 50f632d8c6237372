// The main page's recovery from a crashed web process, on a real web view in a
// real GTK main loop (run under Xvfb): the web process is killed as a crash
// would end it, and the page must come back, up to the budget.

#include "shell/page_recovery.hpp"
#include "shell/counted_view.hpp"

#include "core/foundation/logger.hpp"
#include "process_tree.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace zornes::shell {
namespace {

/// Kills every web process under this one with SIGKILL, as a crash ends it; gives how many.
int kill_web_processes()
{
    int killed = 0;
    for (pid_t pid : testing::descendantsOf(getpid())) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        // The kernel cuts a name in comm to 15 characters, so WebKitWebProcess is matched by its
        // cut form. A process that has ended since the list was made gives no line and is skipped,
        // and only a signal that was delivered is counted.
        if (std::getline(comm, name) && name.starts_with("WebKitWebProces") && kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

std::string title_of(WebKitWebView* view)
{
    // The title may be null, from which a std::string must not be built, so it is read as empty
    // text.
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
}

/// A page in a file, so that a reload loads it again.
class PageFile {
public:
    PageFile()
    {
        // mkdtemp writes the chosen name over the X letters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/page-recovery-XXXXXX";
        m_folder = mkdtemp(folder);
        // The unnamed stream closes at the end of this statement, so the page is wholly written
        // before any test loads it.
        std::ofstream(m_folder / "page.html") << "<html><head><title>shown</title></head><body>page</body></html>";
    }
    ~PageFile() { std::filesystem::remove_all(m_folder); }
    std::string uri() const { return "file://" + (m_folder / "page.html").string(); }

private:
    std::filesystem::path m_folder;
};

// Collects log messages for as long as it lives. The sink holds this object's address, so the
// destructor puts the previous sink back before the lines are destroyed.
class LogCapture {
public:
    LogCapture() : m_previous(log::setSink([this](const log::LogLine& line) { lines.push_back(line.message); })) {}
    ~LogCapture() { log::setSink(m_previous); }
    bool saw(const std::string& text) const
    {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::vector<std::string> lines;

private:
    // Declared after lines on purpose: setting it installs the sink, which may push into lines
    // from then on.
    log::Sink m_previous;
};

bool load(CountedView& shown, const std::string& uri)
{
    // Read before the request, so that an earlier load cannot satisfy the wait.
    const int before = shown.loads;
    webkit_web_view_load_uri(shown.view, uri.c_str());
    return mainLoopReaches([&] { return shown.loads > before; });
}

TEST(PageRecovery, ACrashedPageComesBackUntilItCrashesTooOften)
{
    PageFile page;
    CountedView shown;
    LogCapture logged;
    PageRecovery recovery(shown.view);
    ASSERT_TRUE(load(shown, page.uri()));
    ASSERT_TRUE(mainLoopReaches([&] { return title_of(shown.view) == "shown"; })) << webkit_web_view_get_uri(shown.view);

    for (int crash = 1; crash <= ReloadBudget::MOST; ++crash) {
        // Taken before the kill, so the wait below needs a load that came after this crash. The
        // title is checked as well, to show that the page itself is back.
        const int loaded = shown.loads;
        ASSERT_GT(kill_web_processes(), 0) << "crash " << crash;
        ASSERT_TRUE(mainLoopReaches(
            [&] { return shown.ended == crash && shown.loads > loaded && title_of(shown.view) == "shown"; }))
            << "the page came back after crash " << crash;
    }
    EXPECT_TRUE(logged.saw("loading the page again in a new web process"));

    const int loaded = shown.loads;
    ASSERT_GT(kill_web_processes(), 0);
    // Waiting for the refusal first gives the count below its meaning: without it, the count could
    // be unchanged only because the crash had not been handled yet.
    ASSERT_TRUE(mainLoopReaches([&] { return logged.saw("it is not loaded again"); }));
    EXPECT_EQ(shown.loads, loaded);
    // The loop's three reloaded crashes and this refused one make four.
    EXPECT_TRUE(logged.saw("the page crashed 4 times within 10 minutes"));
}

TEST(PageRecovery, APageWhoseProcessWeEndedIsNotLoadedAgain)
{
    PageFile page;
    CountedView shown;
    LogCapture logged;
    PageRecovery recovery(shown.view);
    ASSERT_TRUE(load(shown, page.uri()));

    const int loaded = shown.loads;
    webkit_web_view_terminate_web_process(shown.view);
    ASSERT_TRUE(mainLoopReaches([&] { return shown.ended == 1; }));
    // A reload would be scheduled at once; let the loop run its idle sources.
    ASSERT_TRUE(shown.show("<p>other</p>"));
    // The one load is that of show; a reload by the recovery would make it two.
    EXPECT_EQ(shown.loads, loaded + 1) << "only the page the test loaded";
    EXPECT_FALSE(logged.saw("loading the page again"));
}

TEST(PageRecovery, ARecoveryEndedBeforeItsReloadRanLeavesThePage)
{
    PageFile page;
    CountedView shown;
    ASSERT_TRUE(load(shown, page.uri()));
    {
        // The recovery lives only in this block, which ends once the crash is counted, so a reload
        // still waiting at that point must go with it.
        PageRecovery recovery(shown.view);
        ASSERT_GT(kill_web_processes(), 0);
        ASSERT_TRUE(mainLoopReaches([&] { return shown.ended == 1; }));
    }
    const int loaded = shown.loads;
    ASSERT_TRUE(shown.show("<p>other</p>"));
    EXPECT_EQ(shown.loads, loaded + 1);
}

TEST(ReloadBudget, AllowsAFewReloadsWithinTheWindow)
{
    // Times are in microseconds, so a minute is 60,000,000.
    constexpr gint64 MINUTE = 60 * G_USEC_PER_SEC;
    struct Case {
        const char* what;
        std::vector<gint64> at;
        std::vector<bool> allowed;
    };
    // In the third case the tries at 0, 1 and 2 minutes fill the budget, so the one at 9 is
    // refused. At 10 the first is exactly ten minutes old and no longer counts, which lets one
    // more through; 1, 2 and 10 then fill it again.
    const std::vector<Case> cases = {
        {"three at once, the fourth refused", {0, 0, 0, 0}, {true, true, true, false}},
        {"one every four minutes", {0, 4 * MINUTE, 8 * MINUTE, 12 * MINUTE}, {true, true, true, true}},
        {"a burst, then past the window of the first", {0, MINUTE, 2 * MINUTE, 9 * MINUTE, 10 * MINUTE, 10 * MINUTE},
         {true, true, true, false, true, false}},
        {"a refused try is not counted", {0, 0, 0, 5 * MINUTE, 10 * MINUTE}, {true, true, true, false, true}},
    };
    for (const auto& c : cases) {
        ReloadBudget budget;
        for (std::size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(budget.take(c.at[i]), c.allowed[i]) << c.what << ", try " << i + 1;
    }
}

} // namespace
} // namespace zornes::shell
