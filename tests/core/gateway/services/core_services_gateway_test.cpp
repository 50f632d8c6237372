// The core services as the app builds them, on a temporary data folder with
// the provider bases pointed at the loopback fake: a key set through the
// page's method, then a small plan run by the engine through the real cloud
// model service.
#include "core/services/core_services.hpp"

#include "core/engine/run_types.hpp"
#include "core/gateway/generate/provider_endpoints_setting.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include "fakes/fake_provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace zornes {
namespace {

constexpr const char* KEY = "sk-openai-0123456789";

// A plan with one task and one agent, so a finished run depends on a single task.
engine::Plan onePlan()
{
    engine::Plan plan;
    plan.run_id = "run-gw-1";
    auto task = std::make_shared<engine::TaskSpec>();
    task->task_id = "t1";
    task->title = "Haiku";
    // The words loopback sockets are looked for in the task's result, which shows that the
    // description travelled to the provider and back.
    task->description = "Write a haiku about loopback sockets";
    task->output.kind = "markdown";
    task->execution.agent_role = "Writer";
    plan.tasks.push_back(task);
    // The provider and model named here must turn up in the request that the fake records.
    plan.agent_specs.push_back(engine::AgentSpec{"Writer", "openai", "gpt-5.6-luna", 2048});
    plan.constraints.max_agents = 1;
    return plan;
}

// The process id and a clock reading in the name keep test runs from sharing a folder; the
// destructor deletes it with all its contents.
struct TempFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zornes-gw-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

TEST(CoreServicesGateway, EngineRunReachesTheProviderWithTheKeySetByThePage)
{
    fakes::FakeProvider fake;
    // Declared before the core, so the folder is removed only after the core and its services are
    // gone.
    TempFolder folder;
    core::CoreRuntime core;
    auto services = installCoreServices(core, folder.path, std::make_unique<gateway::MemoryCredentialStore>());
    // Written before the core starts, so the first run already finds the fake's address.
    ASSERT_TRUE(coreSettings(*services).set(std::string(gateway::PROVIDER_ENDPOINTS_KEY),
                                            dumpJson(Json{{"openai", fake.baseUrl() + "/v1"}})));

    // A promise takes one value only, so one promise serves one run. Both handlers hold it by
    // reference and fill the same one, so a failed run ends the wait at once instead of letting it
    // time out.
    std::promise<std::pair<std::string, Json>> ended;
    core.events().subscribe("engine.finished", [&](const std::string& event, const Json& data) { ended.set_value({event, data}); });
    core.events().subscribe("engine.failed", [&](const std::string& event, const Json& data) { ended.set_value({event, data}); });
    core.start();

    // A successful answer only means that the run was accepted; its end comes later as an event.
    auto before = core.invokeAndWait("engine.run", Json{{"plan", toJson(onePlan())}, {"prompt", "a haiku"}});
    ASSERT_TRUE(before) << before.error().message;
    auto first = ended.get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(fake.requestCount(), 0u) << "no key yet: the provider is never called";

    auto set = core.invokeAndWait("keys.set", Json{{"provider", "openai"}, {"key", KEY}});
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ((*set)["hasKey"], true);

    // A fresh promise must be in place before the second run starts, as the old one is already
    // filled. The handlers refer to the variable, so they need no new subscription.
    ended = {};
    auto run = core.invokeAndWait("engine.run", Json{{"plan", toJson(onePlan())}, {"prompt", "a haiku"}});
    ASSERT_TRUE(run) << run.error().message;
    auto second = ended.get_future();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [event, data] = second.get();
    ASSERT_EQ(event, "engine.finished") << dumpJson(data);

    ASSERT_GE(fake.requestCount(), 1u);
    const auto request = fake.requests()[0];
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>(std::string("Bearer ") + KEY));
    EXPECT_EQ(request.json()["model"], "gpt-5.6-luna");
    const Json& result = data["result"];
    EXPECT_EQ(result["taskStates"]["t1"]["status"], "done") << dumpJson(result["taskStates"]);
    const std::string content = result["blackboard"]["t1"]["content"].get<std::string>();
    // A search limited to position 0 checks that the text starts with the fake's echo prefix.
    EXPECT_EQ(content.rfind("echo: ", 0), 0u) << content;
    EXPECT_NE(content.find("loopback sockets"), std::string::npos) << content;

    // Stopped while the promise that the handlers refer to still exists, since it is destroyed
    // before the core.
    core.stop();
}

} // namespace
} // namespace zornes
