#include "lifecycle_harness.hpp"

#include "core/gateway/generate/provider_endpoints_setting.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/registry/model_registry.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zornes::runs::testing {

namespace {
constexpr const char* KEY = "sk-test-0123456789";
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);
} // namespace

std::filesystem::path testDataFolder(const std::string& tag)
{
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               ("runs-" + tag + "-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

LifecycleHarness::LifecycleHarness(fakes::FakeProvider& fake, std::filesystem::path dataDir, bool withKeys,
                                   storage::OpenMode mode)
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
    m_core.events().subscribe("", [this](const std::string& name, const Json& data) {
        std::string storedStatus;
        if (name == "runs.progress") {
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

CoreEvent LifecycleHarness::waitFor(const std::function<bool(const CoreEvent&)>& match)
{
    std::unique_lock lock(m_mutex);
    size_t seen = 0;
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

std::string LifecycleHarness::waitForEnd(const std::string& runId)
{
    CoreEvent end = waitFor([&](const CoreEvent& event) {
        return event.name == "runs.updated" && event.data.value("runId", "") == runId &&
               event.data.value("status", "") != "executing";
    });
    return end.data.value("status", "");
}

std::vector<CoreEvent> LifecycleHarness::events() const
{
    std::lock_guard lock(m_mutex);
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
    m_core.post([&] {
        work(*m_services);
        done.set_value();
    });
    done.get_future().wait();
}

fakes::ScriptedResponse slowEcho(const fakes::RecordedRequest& request, std::chrono::milliseconds pause)
{
    fakes::ScriptedResponse response = fakes::echoResponse(request);
    for (auto& chunk : response.chunks)
        chunk.pauseBefore = pause;
    return response;
}

} // namespace zornes::runs::testing
