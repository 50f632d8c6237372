/*
 * Runs the core against a fake provider and a throwaway data folder, so that run tests can start
 * runs, wait for their events and read back what was stored. Construction points the settings at
 * the fake, subscribes an event recorder and then starts the core; calls go through the core's
 * method interface. Recorded events are shared between the recorder and the waiting test thread
 * under one mutex and a condition variable. The remaining helpers script the fake's answers or
 * leave a half-finished run behind by killing a forked process.
 */
#include "lifecycle_harness.hpp"

#include "core/gateway/generate/provider_endpoints_setting.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/registry/model_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zornes::runs::testing {

namespace {
constexpr const char* KEY = "sk-test-0123456789";
// A bound for a fault, not a pace: a sanitized run of four variants and their merge took 85 s
// on a loaded machine.
constexpr auto WAIT_LIMIT = std::chrono::seconds(180);
} // namespace

bool isMemoryMiningRequest(const fakes::RecordedRequest& request)
{
    // The mining call is recognised by a phrase of its prompt. If that wording changes, mining
    // calls are counted as the run's own and the first one can take the planner's place in
    // plannerAtOnceThenSlowEcho.
    return request.body.find("Output a strict JSON array of memory strings") != std::string::npos;
}

std::size_t runRequestCount(const fakes::FakeProvider& fake)
{
    std::size_t count = 0;
    for (const auto& request : fake.requests())
        count += isMemoryMiningRequest(request) ? 0 : 1;
    return count;
}

std::filesystem::path testDataFolder(const std::string& tag)
{
    // There is no current test info outside a running test, so this must be called from a test
    // body or fixture, not from static setup.
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               ("runs-" + tag + "-" + std::to_string(::getpid()) + "-" + info->name());
    // A reused process id can meet a folder left by an earlier process. It also means that asking
    // twice for the same tag within one test empties the folder handed out first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

LifecycleHarness::LifecycleHarness(fakes::FakeProvider& fake, std::filesystem::path dataDir, bool withKeys,
                                   storage::OpenMode mode, Sources sources)
    : m_core(std::move(sources))
{
    m_services = installCoreServices(m_core, dataDir, std::make_unique<gateway::MemoryCredentialStore>(), mode);
    coreSettings(*m_services)
        .set(std::string(gateway::PROVIDER_ENDPOINTS_KEY),
             dumpJson(Json{{"openai", fake.baseUrl() + "/v1"},
                           {"google", fake.baseUrl() + "/v1beta"},
                           {"anthropic", fake.baseUrl() + "/v1"}}));
    // Research runs search the fake too (it lists no results): no test reaches outside this machine.
    coreSettings(*m_services).set(std::string(tools::web::SEARCH_ADDRESS_KEY), fake.baseUrl() + "/html/");
    if (withKeys)
        for (const char* provider : {"google", "openai", "anthropic"})
            coreRegistry(*m_services).setApiKey(provider, KEY);
    // The subscription is made before the core starts, so events from startup are recorded too.
    m_core.events().subscribe("", [this](const std::string& name, const Json& data) {
        std::string storedStatus;
        if (name == "runs.progress") {
            // The status is read while the event is being delivered, which lets a test check that
            // a snapshot was stored before its progress was announced. The read happens before the
            // mutex is taken, so waiting tests are not held up by the database.
            auto run = coreStorage(*m_services).getRun(data.at("runId"));
            if (run.has_value() && *run)
                storedStatus = (**run).value("status", "");
        }
        std::lock_guard lock(m_mutex);
        m_events.push_back({name, data, storedStatus});
        m_changed.notify_all();
    });
    m_core.start();
}

LifecycleHarness::~LifecycleHarness()
{
    // The core stops first because its event handler and posted work use m_services. Resetting the
    // services here ends them while the event list and its mutex, which are declared later and so
    // destroyed earlier, still exist.
    m_core.stop();
    m_services.reset();
}

Result<Json> LifecycleHarness::call(const std::string& method, Json params)
{
    return m_core.invokeAndWait(method, std::move(params));
}

std::string LifecycleHarness::send(const std::string& prompt, Json options)
{
    auto sent = call("runs.send", Json{{"prompt", prompt}, {"options", std::move(options)}});
    EXPECT_TRUE(sent.has_value()) << (sent.has_error() ? sent.error().message : "");
    return sent.has_value() ? sent->at("runId").get<std::string>() : std::string();
}

CoreEvent LifecycleHarness::waitFor(const std::function<bool(const CoreEvent&)>& match, std::size_t from)
{
    std::unique_lock lock(m_mutex);
    // The position is kept across wake-ups, so an event is tested once. The predicate runs with
    // m_mutex held and therefore must not call events() or waitFor().
    size_t seen = from;
    auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (true) {
        for (; seen < m_events.size(); ++seen)
            if (match(m_events[seen]))
                return m_events[seen];
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            ADD_FAILURE() << "the awaited core event never came";
            return {};
        }
    }
}

std::string LifecycleHarness::waitForEnd(const std::string& runId, std::size_t from)
{
    CoreEvent end = waitFor(
        [&](const CoreEvent& event) {
            // Any status other than "executing" counts as the end, including a missing one. For a
            // continued run, pass a `from` beyond its first end, or that earlier event matches at
            // once.
            return event.name == "runs.updated" && event.data.value("runId", "") == runId &&
                   event.data.value("status", "") != "executing";
        },
        from);
    return end.data.value("status", "");
}

std::vector<CoreEvent> LifecycleHarness::events() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned because the core may append to the list while the caller walks it.
    return m_events;
}

Json LifecycleHarness::stored(const std::string& runId)
{
    auto got = call("runs.get", Json{{"runId", runId}});
    EXPECT_TRUE(got.has_value()) << (got.has_error() ? got.error().message : "");
    return got.has_value() ? *got : Json::object();
}

void LifecycleHarness::onCore(std::function<void(CoreServices&)> work)
{
    std::promise<void> done;
    // The posted work refers to this function's locals, which stay alive because the caller blocks
    // below. Calling this from the core thread would wait for work that thread can no longer
    // reach.
    m_core.post([&] {
        work(*m_services);
        done.set_value();
    });
    done.get_future().wait();
}

std::string finishedTwoVariantRun(LifecycleHarness& harness, const std::string& prompt)
{
    // Ungraded: no grading calls beside the tasks' own.
    EXPECT_TRUE(harness.call("settings.zorne.patch", Json{{"fitnessEnabled", false}}).has_value());
    std::string runId = harness.send(prompt, Json{{"variantCount", 2}});
    const std::string end = harness.waitForEnd(runId);
    EXPECT_EQ(end, "complete");
    return end == "complete" ? runId : std::string();
}

fakes::ScriptedResponse slowEcho(const fakes::RecordedRequest& request, std::chrono::milliseconds pause)
{
    fakes::ScriptedResponse response = fakes::echoResponse(request);
    // The pause is per chunk, so it adds up: five chunks at 200 ms take at least one second.
    for (auto& chunk : response.chunks)
        chunk.pauseBefore = pause;
    return response;
}

std::function<fakes::ScriptedResponse(const fakes::RecordedRequest&)> plannerAtOnceThenSlowEcho(
    std::chrono::milliseconds pause)
{
    // Copies of the returned std::function share this counter through the shared pointer, and it
    // is atomic so that concurrent requests cannot both take the first place.
    auto served = std::make_shared<std::atomic<int>>(0);
    return [served, pause](const fakes::RecordedRequest& request) {
        // The short circuit keeps mining calls out of the count. For the order mining, planner,
        // task, the counter is 0 when the planner asks, which echoes at once, and 1 when the task
        // asks, which is paused.
        const bool atOnce = isMemoryMiningRequest(request) || (*served)++ == 0;
        return slowEcho(request, atOnce ? std::chrono::milliseconds(0) : pause);
    };
}

std::string killMidway(fakes::FakeProvider& fake, const std::filesystem::path& dir)
{
    using namespace std::chrono_literals;
    std::mutex lock;
    std::string answeredTask;
    // The planner and every call of the first task to ask answer (a chunked task makes several);
    // the other task hangs until the process dies.
    fake.setResponder([&lock, &answeredTask](const fakes::RecordedRequest& request) {
        const std::string marker = "Title of your task: ";
        const auto at = request.body.find(marker);
        if (at == std::string::npos)
            return testing::slowEcho(request, 0ms);
        // The body is JSON text, where a line break is written as a backslash and a letter, so the
        // title ends at the next backslash. Without one, the count exceeds what is left and substr
        // takes the rest of the body.
        const std::string title = request.body.substr(at + marker.size(), request.body.find('\\', at) - at - marker.size());
        std::lock_guard<std::mutex> guard(lock);
        if (answeredTask.empty())
            answeredTask = title;
        return testing::slowEcho(request, title == answeredTask ? 0ms : 60s);
    });
    // The database exists before the child opens it, so both sides only ever read and write it.
    { storage::StorageService created(dir); }
    // A fork copies only the calling thread. The fake keeps serving from the parent, and the child
    // reaches it over the loopback address.
    pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        LifecycleHarness harness(fake, dir);
        harness.send("Write two slogans for a bike shop", Json{{"variantCount", 2}});
        // The child outlasts the parent's polling pauses, which add up to 1200 × 50 ms = 60 s, so
        // it is normally still alive when it is killed.
        std::this_thread::sleep_for(120s);
        ::_exit(0);
    }
    // Wait until the database holds a finished task's artifact and a snapshot of the run that counts
    // that task done, then kill the process.
    const auto snapshotHasDoneTask = [](const Json& run) {
        for (const auto& task : run.value("tasks", Json::array()))
            if (task.is_object() && task.value("status", "") == "done")
                return true;
        return false;
    };
    std::string runId;
    for (int i = 0; i < 1200 && runId.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        // A new read-only reader is opened on each pass, so the parent sees what the child has
        // stored by then without writing to the child's database.
        storage::StorageService reader(dir, storage::OpenMode::ReadOnly);
        auto runs = reader.getRuns();
        auto artifacts = reader.getAllArtifacts();
        if (runs.has_value() && artifacts.has_value() && runs->size() == 1 && snapshotHasDoneTask((*runs)[0]) &&
            !artifacts->empty())
            runId = (*runs)[0].at("id").get<std::string>();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The earlier responder refers to this function's locals, so it is replaced before they go out
    // of scope.
    fake.setResponder([](const fakes::RecordedRequest& request) { return fakes::echoResponse(request); });
    fake.clearRequests();
    return runId;
}

} // namespace zornes::runs::testing
