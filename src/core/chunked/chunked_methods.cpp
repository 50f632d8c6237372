/*
 * Wires the chunked engine to the method registry and the event bus. Handlers are plain functions
 * from params to JSON that `addSync` wraps in coroutines; config and progress calls go through the
 * host, while the economy calls work on runs passed in or fetched from storage. The lambdas keep
 * `host`, `events` and `storage` by reference or pointer, so all three must outlive what is
 * registered here.
 */
#include "core/chunked/chunked_methods.hpp"

#include "core/chunked/markovian_economy.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_params.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>

namespace zornes::chunked {

namespace {

using SyncMethod = std::function<Json(const Json& params)>;

// `body` stays in the stored lambda and the coroutine reaches it there, so a registered method
// must outlive its calls in flight. `params` is taken by value and lives in the coroutine's own
// frame.
void addSync(core::MethodRegistry& methods, const std::string& name, SyncMethod body)
{
    methods.add(name, [body = std::move(body)](Json params) -> boost::asio::awaitable<Json> { co_return body(params); });
}

Json totalsJson(const std::optional<MarkovianEconomyTotals>& totals)
{
    return totals ? totals->toJson() : Json(nullptr);
}

} // namespace

void installChunkedMethods(core::MethodRegistry& methods, core::EventBus& events, ChunkedEngineHost& host,
                           storage::StorageService* storage)
{
    // The subscription lives as long as the host's progress store.
    (void)host.progress().subscribe(
        [&events](const MarkovianProgressState& state) { events.emit(PROGRESS_EVENT, state.toPageJson()); });

    addSync(methods, "chunked.config.get", [&host](const Json&) { return host.config().toJson(); });
    addSync(methods, "chunked.config.set", [&host](const Json& params) {
        return host.setConfig(core::requireObject(params, "partial")).toJson();
    });
    addSync(methods, "chunked.project", [&host](const Json& params) {
        // Works on a copy: the given overrides shape this projection and are not saved.
        MarkovianConfig config = host.config();
        if (auto given = core::optionalObject(params, "config"))
            config = overlayConfig(config, *given);
        // A missing `steps` gives 10, 0 gives 1 and 500 gives 100; clamping before the cast keeps
        // it within int.
        int steps = static_cast<int>(std::clamp<int64_t>(core::optionalInteger(params, "steps").value_or(10), 1, 100));
        return toJson(projectMarkovianSavings(config, steps));
    });
    addSync(methods, "chunked.economy", [](const Json& params) {
        return markovianEconomy(core::requireObject(params, "run")).toJson();
    });
    addSync(methods, "chunked.economyTotals", [](const Json& params) {
        std::vector<MarkovianEconomy> economies;
        for (const auto& run : core::requireList(params, "runs"))
            economies.push_back(markovianEconomy(run));
        return totalsJson(markovianEconomyTotals(economies));
    });
    addSync(methods, "chunked.runEconomyTotals", [storage](const Json& params) {
        std::vector<std::string> ids = markovianRunIdsOf(core::requireList(params, "artifacts"));
        if (ids.empty() || !storage)
            return Json(nullptr);
        std::vector<MarkovianEconomy> economies;
        // An id with no stored run is skipped; if none is found, the answer is null and not a row
        // of zeros.
        for (const auto& id : ids) {
            auto run = storage->getMarkovianRun(Json(id));
            if (run.has_value() && *run)
                economies.push_back(markovianEconomy(**run));
        }
        return totalsJson(markovianEconomyTotals(economies));
    });
    addSync(methods, "chunked.progress.get", [&host](const Json&) { return host.progress().getState().toPageJson(); });
}

} // namespace zornes::chunked
