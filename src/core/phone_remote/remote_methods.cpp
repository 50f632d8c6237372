#include "core/phone_remote/remote_methods.hpp"

#include "core/foundation/exception_message.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/missions/mission_service.hpp"
#include "core/phone_remote/remote_protocol.hpp"
#include "core/phone_remote/stun_setting.hpp"
#include "core/runs/run_lifecycle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zornes::phone_remote {

namespace asio = boost::asio;

namespace {

/// One model call for the architect's role, charged to its own budget frame (capped at the run budget)
/// and recorded in the enhance ledger frame. Every argument is a named value: g++ 12 mishandles
/// temporaries handed to a coroutine's parameters.
asio::awaitable<std::string> enhanceWithModels(const RemoteMainScreen& screen, std::string prompt, CancelSignal signal)
{
    std::string request = std::string(ENHANCE_PROMPT_OPENING) + "\n\n" + prompt;
    std::optional<std::string> system = std::string(ENHANCE_SYSTEM_TEXT);
    std::string shape = "text";
    std::optional<std::string> modelId;
    std::string ledgerId = screen.ledger ? ENHANCE_LEDGER_ID : "";
    if (screen.ledger)
        screen.ledger->beginAside(ledgerId);
    const double capUsd = screen.runBudgetUsd ? screen.runBudgetUsd() : 0;
    std::string answer;
    if (screen.budget && capUsd > 0) {
        std::function<asio::awaitable<std::string>(std::shared_ptr<gateway::BudgetFrame>)> work =
            [&](std::shared_ptr<gateway::BudgetFrame> frame) -> asio::awaitable<std::string> {
            gateway::CostScope scope{frame, ledgerId};
            co_return co_await planning::generateForMode(*screen.models, std::move(request), std::move(system),
                                                         gateway::AppMode::ARCHITECT, std::move(shape),
                                                         std::move(scope), std::move(modelId));
        };
        gateway::BudgetOptions options;
        options.signal = signal;
        auto budgeted = screen.budget->runWithBudget<std::string>(capUsd, work, std::move(options));
        answer = co_await std::move(budgeted);
    } else {
        gateway::CostScope scope{nullptr, ledgerId};
        answer = co_await planning::generateForMode(*screen.models, std::move(request), std::move(system),
                                                    gateway::AppMode::ARCHITECT, std::move(shape), std::move(scope),
                                                    std::move(modelId));
    }
    co_return js::jsTrim(answer);
}

} // namespace


namespace {

ZorneRemoteOptions withStunSetting(ZorneRemoteOptions options, KeyValueStore& settings)
{
    if (!options.stunHost)
        options.stunHost = [&settings] { return readStunHost(settings); };
    return options;
}

} // namespace

RemoteHost::RemoteHost(core::CoreRuntime& core, KeyValueStore& settings, ZorneRemoteOptions options,
                       RemoteMainScreen screen)
    : m_core(core), m_remote(core.executor(), withStunSetting(std::move(options), settings)), m_screen(screen)
{
    m_unsubscribe.push_back(m_remote.subscribe(
        [this](const ZorneRemoteState& state) { m_core.events().emit(REMOTE_STATE_EVENT, state.toJson()); }));

    if (m_screen.runs)
        m_unsubscribe.push_back(m_remote.onPrompt([this](const std::string& prompt) { handleRemotePrompt(prompt); }));

    if (m_screen.models)
        m_remote.setEnhanceHandler([this](std::string prompt, CancelSignal signal) {
            return enhanceWithModels(m_screen, std::move(prompt), std::move(signal));
        });

    // The live run view and mission progress reach the phone; nothing is sent without one.
    m_unsubscribe.push_back(m_core.events().subscribe("runs.live", [this](const std::string&, const Json& data) {
        m_remote.publishRunState(m_liveView.fold(data));
    }));
    // A run that failed or was stopped shows so on the phone.
    m_unsubscribe.push_back(m_core.events().subscribe("runs.updated", [this](const std::string&, const Json& data) {
        if (auto status = phoneEndStatus(textOr(data, "status")))
            m_remote.publishRunState(m_liveView.ended(textOr(data, "runId"), *status));
    }));
    m_unsubscribe.push_back(m_core.events().subscribe(missions::MISSION_PROGRESS_EVENT,
                                                      [this](const std::string&, const Json& data) {
                                                          m_remote.publishMissionProgress(data);
                                                      }));
}

RemoteHost::~RemoteHost()
{
    *m_alive = false;
    for (auto& unsubscribe : m_unsubscribe)
        unsubscribe();
}

void RemoteHost::handleRemotePrompt(const std::string& prompt)
{
    runs::RunLifecycle& lifecycle = *m_screen.runs;
    if (lifecycle.inFlight()) {
        m_remote.notifyError(RUN_IN_FLIGHT_TEXT);
        return;
    }
    asio::co_spawn(
        m_core.executor(),
        [this, &lifecycle, prompt, alive = std::weak_ptr<bool>(m_alive)]() -> asio::awaitable<void> {
            auto refusal = std::make_shared<std::optional<std::string>>();
            runs::SendOptions options;
            options.promptOverride = prompt;
            options.onRejected = [refusal](const std::string& text) { *refusal = text; };
            options.onRunId = [this, alive](const std::string&) {
                if (auto still = alive.lock(); still && *still)
                    m_remote.publishRunState(Json{{"runId", "—"}, {"status", "starting"}, {"done", 0}, {"total", 0}});
            };
            std::optional<std::string> failure;
            std::optional<runs::SendOutcome> outcome;
            try {
                outcome = co_await lifecycle.handleSend(std::move(options));
            } catch (...) {
                std::string message = exceptionMessage(std::current_exception());
                failure = message.empty() || message == "unknown error" ? std::string(RUN_FAILED_TEXT) : message;
            }
            auto still = alive.lock();
            if (!still || !*still)
                co_return;
            if (failure)
                m_remote.notifyError(*failure);
            else if (*refusal)
                m_remote.notifyError(**refusal);
            else if (outcome && outcome->rejection)
                m_remote.notifyError(*outcome->rejection);
            else
                m_remote.ackPrompt(RUN_STARTED_TEXT);
        },
        asio::detached);
}

std::unique_ptr<RemoteHost> installRemoteMethods(core::CoreRuntime& core, KeyValueStore& settings,
                                                 ZorneRemoteOptions options, RemoteMainScreen screen)
{
    auto host = std::make_unique<RemoteHost>(core, settings, std::move(options), screen);
    ZorneRemote* remote = &host->remote();
    core.methods().add("remote.getState", [remote](Json) -> asio::awaitable<Json> { co_return remote->getState().toJson(); });
    core.methods().add("remote.start", [remote](Json) -> asio::awaitable<Json> {
        co_await remote->start();
        co_return remote->getState().toJson();
    });
    core.methods().add("remote.stop", [remote](Json) -> asio::awaitable<Json> {
        co_await remote->stop();
        co_return remote->getState().toJson();
    });
    core.methods().add("remote.addresses", [remote](Json) -> asio::awaitable<Json> { co_return co_await remote->addresses(); });
    core.methods().add("remote.useAddress", [remote](Json raw) -> asio::awaitable<Json> {
        Json params = core::paramsObject(raw, "remote.useAddress");
        std::string address = core::requireText(params, "address");
        co_await remote->useAddress(std::move(address));
        co_return remote->getState().toJson();
    });
    core.methods().add("remote.settings.get", [&settings](Json) -> asio::awaitable<Json> {
        co_return Json{{"stunHost", readStunHost(settings)}};
    });
    core.methods().add("remote.settings.set", [&settings](Json raw) -> asio::awaitable<Json> {
        Json params = core::paramsObject(raw, "remote.settings.set");
        auto host = checkedStunHost(core::requireText(params, "stunHost", core::EmptyText::Allowed));
        if (!host)
            throw CoreError("bad_request", std::string(STUN_HOST_INVALID_TEXT));
        if (!settings.set(REMOTE_STUN_HOST_KEY, *host))
            throw CoreError("storage_failed", "The STUN setting could not be stored.");
        co_return Json{{"stunHost", *host}};
    });
    return host;
}

} // namespace zornes::phone_remote
