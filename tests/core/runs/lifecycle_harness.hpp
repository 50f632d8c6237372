#pragma once
// The application's core services on a temporary data folder, started on
// their own core thread, with every provider pointed at the loopback fake
// provider and keys set for the session: runs start through the real
// "runs.send" and are read back from the SQLite database. The events the core
// pushes to the page are recorded so tests can wait for a run's end.

#include "core/foundation/core_runtime.hpp"
#include "core/services/core_services.hpp"

#include "fakes/fake_provider.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zornes::runs::testing {

struct CoreEvent {
    std::string name;
    Json data;
    /// For "runs.progress": the run's stored status when the event was emitted.
    std::string storedStatus;
};

/// A fresh, empty folder named after the running test.
std::filesystem::path testDataFolder(const std::string& tag);

class LifecycleHarness {
public:
    /// `withKeys` false leaves every provider without a key; `mode` is how the database opens; the core
    /// reads the time from `sources`.
    LifecycleHarness(fakes::FakeProvider& fake, std::filesystem::path dataDir, bool withKeys = true,
                     storage::OpenMode mode = storage::OpenMode::ReadWrite, Sources sources = Sources::system());
    ~LifecycleHarness();

    Result<Json> call(const std::string& method, Json params = Json::object());
    /// Every core method the services registered.
    std::vector<std::string> methodNames() { return m_core.methods().names(); }
    /// Starts a run through "runs.send"; fails the test when it is refused.
    std::string send(const std::string& prompt, Json options = Json::object());
    /// Waits until an event from the `from`-th on satisfies `match` (at most a minute); gives it, or fails the test.
    CoreEvent waitFor(const std::function<bool(const CoreEvent&)>& match, std::size_t from = 0);
    /// Waits for the run's "runs.updated" with a final status, among the events from the `from`-th on
    /// (a continued run ends a second time).
    std::string waitForEnd(const std::string& runId, std::size_t from = 0);
    std::vector<CoreEvent> events() const;
    /// {run, artifacts} as "runs.get" answers.
    Json stored(const std::string& runId);
    /// Runs `work` on the core thread and waits for it.
    void onCore(std::function<void(CoreServices&)> work);
    core::CoreRuntime& core() { return m_core; }

private:
    core::CoreRuntime m_core;
    std::unique_ptr<CoreServices> m_services;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CoreEvent> m_events;
};

/// Runs `prompt` as an ungraded two-variant run to its end; gives its id, empty (and a failed test) when it
/// did not complete.
std::string finishedTwoVariantRun(LifecycleHarness& harness, const std::string& prompt);

/// Kills a process running a two-variant run ("Write two slogans for a bike shop") once one variant and
/// a snapshot are stored; gives the run's id (empty when that never happened). The fake then answers
/// every request at once, and has forgotten the requests it saw.
std::string killMidway(fakes::FakeProvider& fake, const std::filesystem::path& dir);

/// Whether the request is memory mining's model call (every prompt and every finished run is mined in the
/// background, beside the run's own calls).
bool isMemoryMiningRequest(const fakes::RecordedRequest& request);
/// The requests the fake saw that were not memory mining's.
std::size_t runRequestCount(const fakes::FakeProvider& fake);

/// The fake's echo in the request's wire format, with `pause` before every chunk.
fakes::ScriptedResponse slowEcho(const fakes::RecordedRequest& request, std::chrono::milliseconds pause);
/// A responder under which the run's first call (its planner's) and memory mining's calls echo at once,
/// and every later call echoes with `pause` before each chunk.
std::function<fakes::ScriptedResponse(const fakes::RecordedRequest&)> plannerAtOnceThenSlowEcho(
    std::chrono::milliseconds pause);

} // namespace zornes::runs::testing
