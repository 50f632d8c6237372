// The core services as the app builds them, over a database holding a
// schedule whose fire time passed while the app was closed: the notice of
// the missed run reaches the page once it listens, not before.
#include "core/services/core_services.hpp"

#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_test_support.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace zornes {
namespace {

// Milliseconds in one day, as the schedule's times are held in epoch milliseconds.
constexpr int64_t DAY = 86'400'000;

// Matches on a fragment of the text, so the count of missed runs in front of it does not matter. A
// notice without a text reads as "" and does not match, which keeps other "runs.notice" events out
// of the count.
bool isMissedNotice(const Json& data)
{
    return data.value("text", "").find("missed while the app was closed") != std::string::npos;
}

TEST(MissedRunsNotice, WaitsUntilAPageListens)
{
    storage::testing::TempFolder folder;
    const int64_t now = Sources::system().nowMillis();
    {
        // The inner block closes this storage before the services open the same folder, so they
        // start from what was saved on disk.
        storage::StorageService storage(folder.path());
        // Created three days ago and due two days ago, so the fire time has passed before the core
        // starts. With "skip" the missed occurrence is not made up by a run.
        Json schedule = {{"schedule_id", "sch_missed"},
                         {"source_run_id", "run-src"},
                         {"source_prompt", "Summarise the week"},
                         {"name", "Weekly summary"},
                         {"enabled", true},
                         {"status", "enabled"},
                         {"created_at", now - 3 * DAY},
                         {"updated_at", now - 3 * DAY},
                         {"timezone", "UTC"},
                         {"recurrence", {{"kind", "daily"}, {"start_at", now - 3 * DAY}, {"time_of_day", "09:00"}}},
                         {"replay", {{"catchup_policy", "skip"}}},
                         {"next_run_at", now - 2 * DAY},
                         {"run_count", 0}};
        ASSERT_TRUE(storage.saveSchedule(schedule).has_value());
    }
    core::CoreRuntime core;
    auto services = installCoreServices(core, folder.path(), std::make_unique<gateway::MemoryCredentialStore>());
    std::mutex mutex;
    std::vector<Json> notices;
    // Subscribed before start(), so a notice sent too early would be recorded too. The handler and
    // the counter share the mutex because events may arrive on another thread.
    core.events().subscribe("runs.notice", [&](const std::string&, const Json& data) {
        std::lock_guard lock(mutex);
        notices.push_back(data);
    });
    auto missedNotices = [&] {
        std::lock_guard lock(mutex);
        return std::count_if(notices.begin(), notices.end(), isMissedNotice);
    };
    core.start();

    // The start-up tick marks the schedule missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string status;
    // Start-up runs beside the test, so the status is polled until it changes or 30 seconds have
    // passed.
    while (status != "missed" && std::chrono::steady_clock::now() < deadline) {
        auto listed = core.invokeAndWait("schedules.list", Json::object());
        ASSERT_TRUE(listed) << listed.error().message;
        status = listed->at("schedules").at(0).value("last_status", "");
        if (status != "missed")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status, "missed");
    // Zero means something only after the status is "missed"; checked earlier, it would also hold
    // because the tick had not run yet.
    EXPECT_EQ(missedNotices(), 0) << "told before any page listened";

    auto attached = core.invokeAndWait("pageServices.attach", Json{{"services", {"code.run"}}});
    ASSERT_TRUE(attached) << attached.error().message;
    // Read right after the call returns, so the notice must be published before attach is
    // answered.
    EXPECT_EQ(missedNotices(), 1);
    // A reload of the page does not repeat it.
    ASSERT_TRUE(core.invokeAndWait("pageServices.attach", Json{{"services", {"code.run"}}}));
    EXPECT_EQ(missedNotices(), 1);
    core.stop();
}

} // namespace
} // namespace zornes
