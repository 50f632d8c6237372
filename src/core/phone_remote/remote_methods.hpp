#pragma once
// The phone remote in the core: the `ZorneRemote` service, its methods for
// the page ("remote.getState", "remote.start", "remote.stop") and its event
// "remote.state" after every change, and the main screen's two handlers:
// a phone's prompt starts a run as the composer's would, and an enhance
// request is one model call. Run and mission progress go back to the phone.
// "remote.settings.get" and "remote.settings.set" read and write the STUN
// setting ({stunHost}); "remote.addresses" lists the machine's IPv4 addresses
// and "remote.useAddress" puts one of them into the QR code.
// Install on the core thread; the returned host lives while the core runs.

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/phone_remote/remote_protocol.hpp"
#include "core/phone_remote/zorne_remote.hpp"
#include "core/planning/generate_for_mode.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace zornes::runs {
class RunLifecycle;
}
namespace zornes::gateway {
class BudgetGuard;
class CostLedger;
}

namespace zornes::phone_remote {

inline constexpr const char* REMOTE_STATE_EVENT = "remote.state";
inline constexpr std::string_view RUN_IN_FLIGHT_TEXT = "A run is already in flight — wait for it to finish.";
inline constexpr std::string_view RUN_STARTED_TEXT = "Run started";
inline constexpr std::string_view RUN_FAILED_TEXT = "Run failed to start";
inline constexpr std::string_view ENHANCE_PROMPT_OPENING =
    "Enhance the following prompt to be more detailed, creative, and professional. Keep the user's intent. "
    "Return ONLY the rewritten prompt with no preamble:";
inline constexpr std::string_view ENHANCE_SYSTEM_TEXT = "You are an expert prompt engineer. Return only the rewritten prompt.";
/// The cost-ledger frame that every enhance call of the phone is recorded in.
inline constexpr const char* ENHANCE_LEDGER_ID = "phone-enhance";

/// What the main screen's handlers reach.
struct RemoteMainScreen {
    runs::RunLifecycle* runs = nullptr;
    /// The models the enhance call goes to; none: enhancing is not wired.
    const planning::GenerateForModeServices* models = nullptr;
    /// Each enhance call is capped as a run is (at the run budget, when one is set) and recorded in
    /// the ledger frame ENHANCE_LEDGER_ID.
    gateway::BudgetGuard* budget = nullptr;
    gateway::CostLedger* ledger = nullptr;
    /// The run budget in dollars, read at the moment of the call; 0: no cap.
    std::function<double()> runBudgetUsd;
};

class RemoteHost {
public:
    /// `settings` holds the STUN setting and must outlive the host.
    RemoteHost(core::CoreRuntime& core, KeyValueStore& settings, ZorneRemoteOptions options, RemoteMainScreen screen);
    ~RemoteHost();

    ZorneRemote& remote() { return m_remote; }

private:
    void handleRemotePrompt(const std::string& prompt);

    core::CoreRuntime& m_core;
    ZorneRemote m_remote;
    LiveTaskStates m_liveView;
    RemoteMainScreen m_screen;
    std::vector<std::function<void()>> m_unsubscribe;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// Builds the service and registers its methods and events. Core thread.
std::unique_ptr<RemoteHost> installRemoteMethods(core::CoreRuntime& core, KeyValueStore& settings,
                                                 ZorneRemoteOptions options, RemoteMainScreen screen);

} // namespace zornes::phone_remote
