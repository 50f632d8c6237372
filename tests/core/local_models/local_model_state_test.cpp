// The registry's view of the in-page models as the page reports them through
// "localModels.state": available while resident or loadable now, usable for a
// run's task only while resident, hidden when the engine has no record of
// them, and forgotten when the page goes away or another page attaches.
#include "local_world.hpp"

#include "core/services/registry_model_directory.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zornes::local_models {
namespace {

namespace asio = boost::asio;

struct View {
    std::set<std::string> available;
    std::set<std::string> listed;
    std::set<std::string> usableForTasks;
};

/// A report of the page's engine.
Json stateOf(std::optional<std::string> resident, std::vector<std::string> loadable,
             std::optional<std::vector<std::string>> records = std::nullopt)
{
    Json state = Json::object();
    state["residentModelId"] = resident ? Json(*resident) : Json();
    state["loadable"] = loadable;
    if (records)
        state["records"] = *records;
    return state;
}

View viewOf(LocalWorld& world)
{
    View view;
    for (const auto& model : world.registry.getAvailableModels())
        if (model.provider == gateway::provider::WEBLLM)
            view.available.insert(model.id);
    for (const auto& model : world.registry.getAllModels())
        if (model.provider == gateway::provider::WEBLLM)
            view.listed.insert(model.id);
    services::RegistryModelDirectory directory(world.registry, world.limiter);
    for (const auto& model : world.registry.getLocalModels())
        if (directory.isKeyed(model))
            view.usableForTasks.insert(model.id);
    return view;
}

std::set<std::string> allLocalIds(LocalWorld& world)
{
    std::set<std::string> ids;
    for (const auto& model : world.registry.getLocalModels())
        ids.insert(model.id);
    return ids;
}

struct Step {
    std::string name;
    View view;
};

Step stepOf(const char* name, View view)
{
    return Step{name, std::move(view)};
}

TEST(LocalModelState, TheRegistryListsWhatThePageHoldsOrCanLoadNow)
{
    std::vector<Step> steps = fakes::runAsync([&](auto executor) -> asio::awaitable<std::vector<Step>> {
        LocalWorld world(executor);
        std::vector<Step> out;
        const std::set<std::string> all = allLocalIds(world);
        out.push_back(stepOf("nothing reported", viewOf(world)));

        co_await world.attach();
        Json first = stateOf(LLAMA, {QWEN}, std::vector<std::string>{LLAMA, QWEN, HERMES});
        auto reported = co_await world.reportState(std::move(first));
        EXPECT_TRUE(reported);
        out.push_back(stepOf("resident and loadable", viewOf(world)));

        Json unloaded = stateOf(std::nullopt, {QWEN});
        co_await world.reportState(std::move(unloaded));
        out.push_back(stepOf("unloaded", viewOf(world)));

        co_await world.attach();
        out.push_back(stepOf("a new page has not reported", viewOf(world)));

        Json fresh = stateOf(HERMES, {});
        co_await world.reportState(std::move(fresh));
        out.push_back(stepOf("the new page reports", viewOf(world)));

        co_await world.attachServices(false);
        out.push_back(stepOf("the page stops answering", viewOf(world)));
        EXPECT_EQ(out[0].view.listed, all) << "while the engine has not said, every local id passes";
        co_return out;
    });
    const std::set<std::string> records = {LLAMA, QWEN, HERMES};
    const std::vector<View> expected = {
        {{}, {}, {}},
        {{LLAMA, QWEN}, records, {LLAMA}},
        {{QWEN}, records, {}},
        {{}, records, {}},
        {{HERMES}, records, {HERMES}},
        {{}, records, {}},
    };
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(steps[i].view.available, expected[i].available);
        if (i > 0) {
            EXPECT_EQ(steps[i].view.listed, expected[i].listed);
        }
        EXPECT_EQ(steps[i].view.usableForTasks, expected[i].usableForTasks);
    }
}

TEST(LocalModelState, AMalformedReportIsRefusedAndChangesNothing)
{
    struct Case {
        const char* name;
        Json params;
    };
    const std::vector<Case> cases = {
        {"resident not an id", Json{{"residentModelId", 7}, {"loadable", Json::array()}}},
        {"no loadable list", Json{{"residentModelId", LLAMA}}},
        {"a loadable entry not an id", Json{{"residentModelId", LLAMA}, {"loadable", {QWEN, 3}}}},
        {"a record not an id", Json{{"residentModelId", LLAMA}, {"loadable", Json::array()}, {"records", {true}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = fakes::runAsync([&](auto executor) -> asio::awaitable<std::pair<std::string, View>> {
            LocalWorld world(executor);
            co_await world.attach();
            Json before = stateOf(QWEN, {});
            co_await world.reportState(std::move(before));
            auto answer = co_await world.reportState(c.params);
            co_return std::pair{answer ? std::string() : answer.error().code, viewOf(world)};
        });
        EXPECT_EQ(outcome.first, "bad_request");
        EXPECT_EQ(outcome.second.available, std::set<std::string>{QWEN});
    }
}

} // namespace
} // namespace zornes::local_models
