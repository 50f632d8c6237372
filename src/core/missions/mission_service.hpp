#pragma once
// `MissionService`: a run left to work unattended under a spend cap. It wraps
// one engine run in a budget frame, keeps the `MissionRecord` in the store
// `missions` up to date (spend, generations, champions) and reports progress
// as the core event "mission.progress". At most one mission is active; it
// owns that mission's abort. Log prefix "[MissionService]". Core thread only.

#include "core/engine/engine_methods.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/budget/budget_guard.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zornes::missions {

inline constexpr const char* MISSION_PROGRESS_EVENT = "mission.progress";
inline constexpr int64_t MISSION_SAVE_INTERVAL_MS = 1500;
inline constexpr const char* NON_POSITIVE_BUDGET_TEXT =
    "A mission needs a budget above $0 — enter a positive amount in US dollars.";

struct MissionDeps {
    storage::StorageService& storage;
    core::EventBus& events;
    engine::EngineHost& engine;
    gateway::BudgetGuard& budget;
    Sources sources;
};

struct MissionRunInput {
    /// The expanded prompt the engine receives.
    std::string prompt;
    std::string name;
    double budgetUsd = 0;
    engine::Plan plan;
    engine::RunSpawnOptions settings;
    /// Resumed work of a continued run, if any.
    std::optional<engine::ResumeState> resume;
    std::function<void(const engine::LiveRunView&)> onUpdate;
    /// Receives the record after every save.
    std::function<void(const Json&)> onMission;
};

struct MissionOutcome {
    Json mission;
    std::optional<engine::RunResult> result;
};

class MissionService {
public:
    explicit MissionService(MissionDeps deps);

    /// Runs the plan under the mission's cap. Never throws for a mission failure (the record
    /// says how it ended); throws when the record cannot be stored at the start or the end,
    /// or with NON_POSITIVE_BUDGET_TEXT for a budget that is not above 0.
    boost::asio::awaitable<MissionOutcome> run(MissionRunInput input);
    /// The running mission's record, or null.
    Json getActive() const;
    /// Aborts the active mission; nothing when none runs.
    void cancel();

    /// The roll-up of a finished run's generations.
    static Json buildGenerationRollup(const engine::RunResult* result, const engine::Blackboard& blackboard,
                                      const Json& spend, int64_t now);
    /// The champions of a blackboard, in champion order.
    static Json championsOf(const engine::Blackboard& blackboard);

private:
    void saveRecord(bool awaitFailure);
    /// Saves the record; a failure clears the active mission and propagates.
    void saveOrAbandon();
    void report(bool final);

    MissionDeps m_deps;
    std::optional<Json> m_active;
    CancelSignal m_abort;
    int64_t m_generation = 0;
};

} // namespace zornes::missions
