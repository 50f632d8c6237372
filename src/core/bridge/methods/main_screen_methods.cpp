// The main screen's bridge methods, which touch the run in flight: the
// application's snapshot ("app.info"), starting a run ("run.start", answered
// as soon as the run has its id; with a budget the run is a mission),
// cancelling the run in flight with its mission ("run.cancel") and
// continuing a stored run ("run.continue").
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/method_groups.hpp"
#include "core/foundation/exception_message.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/runs/value_or_throw.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

// Serves both as the values "run.start" accepts for `mode` and as the list "app.info" reports, so
// the two stay equal.
const std::vector<std::string> MAIN_SCREEN_RUN_MODES = {"create", "research", "writer"};
constexpr int64_t MISSION_NAME_PROMPT_LENGTH = 40;
constexpr const char* NEXT_STEP =
    "Poll run.get until status is complete, error, or cancelled \xE2\x80\x94 then read run.report / run.artifacts.";

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

/// One "run.start" call: the first outcome answers it, later ones only touch the planning entry and events.
struct StartCall {
    // The expiry lies at the far end of the clock, so the timer works as a signal: the wait ends
    // when `answer` or `refuse` cancels it.
    explicit StartCall(asio::any_io_executor executor) : wake(executor, asio::steady_timer::time_point::max()) {}
    bool answered = false;
    std::optional<std::string> runId;
    Json result;
    std::optional<AgentBridgeError> refusal;
    asio::steady_timer wake;

    void answer(Json value)
    {
        // The run id, a rejection and the end of the send can each report in turn. The first fixes
        // the outcome, and later ones must not overwrite it.
        if (answered)
            return;
        answered = true;
        result = std::move(value);
        wake.cancel();
    }
    void refuse(AgentBridgeError error)
    {
        if (answered)
            return;
        answered = true;
        refusal = std::move(error);
        wake.cancel();
    }
};

/// Runs the send to its end; the call learns its outcome through the callbacks, else here.
asio::awaitable<void> sendForBridge(runs::RunLifecycle& lifecycle, runs::SendOptions options,
                                    std::shared_ptr<StartCall> call)
{
    // When the send ends, the call is refused unless a callback settled it earlier. After
    // `onRunId` has answered, both refusals below do nothing, so they reach the client only for a
    // send that ended with neither an id nor a rejection.
    std::exception_ptr failure;
    try {
        auto sending = lifecycle.handleSend(std::move(options));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        call->refuse(AgentBridgeError("internal", exceptionMessage(failure)));
    else
        call->refuse(AgentBridgeError("rejected", "The run did not start \xE2\x80\x94 check the app window for details."));
}

asio::awaitable<Json> startRun(std::shared_ptr<MainScreenMethodDeps> deps, Json params)
{
    const std::string prompt = *readStringParam(params, "prompt", {.required = true, .max = 200'000});
    const std::string mode = readEnumParam(params, "mode", MAIN_SCREEN_RUN_MODES).value_or("create");
    // The ceiling is asked for on each call, so a changed setting applies to the next start.
    auto variants = readNumberParam(params, "variants",
                                    {.integer = true, .min = 1, .max = static_cast<double>(deps->variantMax())});
    auto compareBaseline = readBooleanParam(params, "compareBaseline");
    const bool focus = readBooleanParam(params, "focus").value_or(true);
    auto budgetUsd = readNumberParam(params, "budgetUsd", {.min = 0.01, .max = 10'000});
    auto missionName = readStringParam(params, "missionName", {.max = 120});
    if (missionName && !budgetUsd)
        throw AgentBridgeError("bad_request", "`missionName` needs `budgetUsd` (a mission is a budget-capped run).");
    // Checked before the callbacks exist, so a busy refusal leaves no planning entry and emits no
    // event.
    if (deps->lifecycle.inFlight())
        throw AgentBridgeError("busy", "A run is already in flight \xE2\x80\x94 wait for it (run.get) or cancel it (run.cancel) first.",
                               Json{{"activeRunIds", deps->live.executingRunIds()}});
    // A budget-capped run is a mission: the run driver runs it under the mission service.
    std::optional<runs::MissionArm> mission;
    // Without a name, a 60-unit prompt gives "Agent mission: " plus its first 40 UTF-16 units; the
    // cut adds no ellipsis. Without a budget `mission` stays empty and the run is an ordinary one.
    if (budgetUsd)
        mission = runs::MissionArm{*budgetUsd, missionName.value_or("Agent mission: " +
                                                                    js::jsSlice(prompt, 0, MISSION_NAME_PROMPT_LENGTH))};

    auto executor = co_await asio::this_coro::executor;
    // Shared by this coroutine, the two callbacks and the detached send, because the send can go
    // on long after this call has returned its answer.
    auto call = std::make_shared<StartCall>(executor);
    runs::SendOptions options;
    options.promptOverride = prompt;
    options.external = true;
    // An omitted `focus` reads as true, so by default the run is not a background one.
    options.background = !focus;
    options.workflowMode = mode;
    // Without `variants` the option is left untouched and keeps its own default.
    if (variants)
        options.variantCount = static_cast<int>(*variants);
    options.compareBaseline = compareBaseline;
    options.mission = mission;
    // Everything is captured by value, since the callback belongs to the send and must not refer
    // to this coroutine's locals.
    options.onRunId = [d = deps, call, prompt, mode, budgetUsd](const std::string& runId) {
        call->runId = runId;
        // The planning entry is stored before the answer goes out, so a client that polls at once
        // with the new id finds the run.
        d->live.started(runId, prompt, mode, d->sources.nowMillis());
        Json answer{{"runId", runId}, {"status", "planning"}, {"mode", mode}};
        if (budgetUsd)
            answer["mission"] = Json{{"budgetUsd", *budgetUsd}};
        answer["next"] = NEXT_STEP;
        call->answer(std::move(answer));
    };
    options.onRejected = [d = deps, call](const std::string& text) {
        // Once the id is known the caller already has its answer, so the failure goes to the
        // planning entry and out as "run.finished" with status "error".
        if (call->runId) {
            d->live.failed(*call->runId, text);
            return;
        }
        // The code is derived from the message: any text containing "in flight", whatever its
        // case, becomes "busy", and all others become "rejected". Rewording the lifecycle's
        // message can therefore change the code clients see.
        const bool busy = js::lowerForMatching(text).find("in flight") != std::string::npos;
        call->refuse(AgentBridgeError(busy ? "busy" : "rejected", text));
    };
    // Detached, so the run is not tied to this call. Using the caller's executor keeps the
    // callbacks on the same executor as the wait below.
    asio::co_spawn(executor, sendForBridge(deps->lifecycle, std::move(options), call), asio::detached);
    // Cancelling a timer nobody waits on wakes nothing later. If the outcome is already there, a
    // wait begun now would not end, so the flag is tested first.
    if (!call->answered) {
        boost::system::error_code ignored;
        // A cancelled wait completes with an error code; redirecting it keeps that expected
        // wake-up from being thrown as an exception.
        co_await call->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (call->refusal)
        throw *call->refusal;
    co_return call->result;
}

Json appInfo(MainScreenMethodDeps& deps)
{
    gateway::ModelRegistry& models = deps.models;
    // The values are gathered at the moment of the call with no suspension between them. `busy`
    // comes from the lifecycle alone, so it can be true while both id lists are still empty.
    return Json{{"app", "kestrivel-zornes-taveo"},
                {"appVersion", deps.appVersion},
                {"protocol", AGENT_BRIDGE_PROTOCOL},
                {"busy", deps.lifecycle.inFlight()},
                {"activeRunIds", deps.live.executingRunIds()},
                {"planningRunIds", deps.live.planningRunIds()},
                {"activeMissionId", activeMissionId(deps.missions)},
                {"workerModel", modelReference(models.getModelForMode(gateway::AppMode::CODE_GEN))},
                {"usableModels", models.getAvailableModels().size()},
                {"variantMax", deps.variantMax()},
                {"webResearch", deps.webResearch},
                {"modes", MAIN_SCREEN_RUN_MODES},
                {"methods", deps.methodNames()}};
}

Json cancelRun(MainScreenMethodDeps& deps, const Json& params)
{
    auto runId = readStringParam(params, "runId");
    if (!deps.lifecycle.inFlight())
        throw AgentBridgeError("rejected", "No run is in flight.");
    std::vector<std::string> executing = deps.live.executingRunIds();
    std::vector<std::string> planning = deps.live.planningRunIds();
    std::vector<std::string> inFlight = executing;
    inFlight.insert(inFlight.end(), planning.begin(), planning.end());
    // The id is a guard and not a selector: it must name a run that is executing or planning, but
    // the abort below takes no id and acts on the lifecycle's current run.
    if (runId && std::find(inFlight.begin(), inFlight.end(), *runId) == inFlight.end())
        throw AgentBridgeError("rejected", "Run " + backquoted(*runId) + " isn't in flight (in flight: " +
                                               (inFlight.empty() ? std::string("none") : joined(inFlight)) + ").");
    deps.lifecycle.abortCurrent();
    // Called for every accepted cancel, with or without a mission, so that a mission does not
    // carry on after its run was aborted.
    deps.missions.cancel();
    // Without a requested id the first executing run is named, then the first planning one. Null
    // remains for a run in flight that has no id in either list yet.
    Json cancelled = runId               ? Json(*runId)
                     : !executing.empty() ? Json(executing.front())
                     : !planning.empty()  ? Json(planning.front())
                                          : Json(nullptr);
    return Json{{"cancelled", std::move(cancelled)},
                {"note", "Status flips to cancelled once in-flight calls unwind; completed artifacts are kept."}};
}

asio::awaitable<Json> continueRun(std::shared_ptr<MainScreenMethodDeps> deps, Json params)
{
    const std::string runId = *readStringParam(params, "runId", {.required = true});
    auto stored = runs::valueOrThrow(deps->storage.getRun(Json(runId)));
    if (!stored)
        throw notFound("Run", runId);
    // The lookup comes first, so an unknown id is reported as not found even while another run is
    // in flight.
    if (deps->lifecycle.inFlight())
        throw AgentBridgeError("busy", "A run is already in flight \xE2\x80\x94 wait for it or cancel it first.");
    runs::RunRecord record = runs::runRecordFromJson(*stored);
    // Continuing works from the stored plan, so a record without a plan object is refused before
    // the lifecycle is touched.
    if (!record.plan.is_object())
        throw AgentBridgeError("rejected", "This run has no saved plan to continue; start a new run instead.");
    if (record.status == runs::status::COMPLETE)
        throw AgentBridgeError("rejected", "This run already completed.");
    // An exception from the lifecycle passes through the await and reaches the caller in place of
    // the answer below.
    auto continuing = deps->lifecycle.continueRun(runId);
    co_await std::move(continuing);
    co_return Json{{"runId", runId},
                   {"status", "executing"},
                   {"note", "Only unfinished tasks re-run; finished work is reused."}};
}

} // namespace

BridgeMethodTable buildMainScreenMethods(MainScreenMethodDeps deps)
{
    // One deps object serves all four methods. Starting and continuing also copy the pointer into
    // their own coroutine frames, so the deps last across their suspensions.
    auto shared = std::make_shared<MainScreenMethodDeps>(std::move(deps));
    BridgeMethodTable table;
    table["app.info"] = [shared](Json) -> asio::awaitable<Json> { co_return appInfo(*shared); };
    table["run.start"] = [shared](Json params) { return startRun(shared, std::move(params)); };
    table["run.cancel"] = [shared](Json params) -> asio::awaitable<Json> { co_return cancelRun(*shared, params); };
    table["run.continue"] = [shared](Json params) { return continueRun(shared, std::move(params)); };
    return table;
}

} // namespace zornes::bridge
