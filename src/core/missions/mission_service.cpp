/*
 * Runs one engine plan inside a budget frame and keeps a JSON record of it, stored before the
 * engine starts, refreshed while it works and completed at the end. Spend snapshots from the
 * budget guard and live views from the engine both write to m_active, which saving, reporting and
 * getActive() read. An engine or budget failure ends up as a status on the record, and the same
 * closing steps follow as after a normal end. The static helpers derive champions and generation
 * entries from a blackboard without touching that shared state.
 */
#include "core/missions/mission_service.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/engine/blackboard_changes.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/exception_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::missions {

namespace asio = boost::asio;
namespace reserved = engine::reserved;

namespace {

constexpr const char* MISSION_SERVICE_LOG = "[MissionService]";
constexpr size_t PREVIEW_CHARS = 600;

// Four decimals for the amounts in progress events: 0.123456 becomes 1234.56, rounds to 1235 and
// gives 0.1235. The record itself keeps the unrounded values.
double round4(double value)
{
    return std::round(value * 10'000) / 10'000;
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Decides which blackboard entries count as candidate answers. Merge, synthesis and other reserved
// keys are left out, and so are artifacts flagged bracketNode. Verdict counts and the champion
// list share this test, so both cover the same artifacts.
bool isCandidate(const std::string& key, const engine::Artifact& artifact)
{
    if (key == reserved::MERGE_KEY || key == reserved::SYNTHESIS_KEY || reserved::isReservedKey(key))
        return false;
    return !artifact.flag("bracketNode");
}

// Empty when the artifact has no fitness object. Such an artifact adds to no verdict count and
// ranks behind every judged status in championsOf.
std::string verdictStatus(const engine::Artifact& artifact)
{
    const Json& fitness = artifact.meta("fitness");
    return fitness.is_object() ? textOr(fitness, "status") : std::string();
}

// An artifact without a generation number belongs to generation 1.
int64_t generationOf(const engine::Artifact& artifact)
{
    auto generation = numberField(artifact.metadata, "generation");
    return generation ? clampedInteger(*generation) : 1;
}

struct Counts {
    int64_t passes = 0, fails = 0, skips = 0;
    // The share of passes among decided verdicts; skips are left out. With 3 passes, 1 fail and 2
    // skips it is 3 / 4 = 0.75. The zero test avoids dividing 0 by 0 when nothing was decided.
    double bestScore() const { return passes + fails == 0 ? 0 : static_cast<double>(passes) / static_cast<double>(passes + fails); }
};

Counts countVerdicts(const engine::Blackboard& blackboard)
{
    Counts counts;
    for (const auto& [key, artifact] : blackboard)
        if (isCandidate(key, artifact)) {
            const std::string status = verdictStatus(artifact);
            // Each comparison adds 1 or 0, so a missing or unfamiliar status changes no count.
            counts.passes += status == "pass";
            counts.fails += status == "fail";
            counts.skips += status == "skip";
        }
    return counts;
}

} // namespace

MissionService::MissionService(MissionDeps deps) : m_deps(std::move(deps)) {}

Json MissionService::getActive() const
{
    // Returns a copy, so a caller can keep or change it without affecting the running mission.
    return m_active ? *m_active : Json(nullptr);
}

void MissionService::cancel()
{
    // This only raises the signal. The record stays active until run() has seen the engine end,
    // written the status and saved it.
    if (m_abort)
        m_abort->cancel("Mission stopped");
}

// ---- Champions and roll-ups

Json MissionService::championsOf(const engine::Blackboard& blackboard)
{
    // The sort keys are held beside the finished JSON, so the comparisons need not read the
    // metadata again and the keys stay out of the output.
    struct Entry {
        Json champion;
        bool winner;
        int statusRank;
        int64_t generation;
        double judgeRank;
    };
    std::vector<Entry> entries;
    for (const auto& [key, artifact] : blackboard) {
        if (!isCandidate(key, artifact))
            continue;
        const Json& judge = artifact.meta("judge");
        const Json& fitness = artifact.meta("fitness");
        const std::string status = verdictStatus(artifact);
        // The preview is cut with jsSlice, which counts positions as JavaScript does, in UTF-16
        // units, not in bytes. Fitness, judge and cost are added below just when present, so
        // readers must expect those fields to be absent.
        Json champion = {{"artifact_id", artifact.id}, {"task_id", key}, {"generation", generationOf(artifact)},
                         {"kind", artifact.kind}, {"preview", js::jsSlice(artifact.content, 0, PREVIEW_CHARS)}};
        if (fitness.is_object())
            champion["fitness"] = fitness;
        if (judge.is_object())
            champion["judge"] = judge;
        if (auto cost = numberField(artifact.metadata, "costUsd"))
            champion["costUsd"] = *cost;
        // Lower ranks come first: pass 0, skip 1, fail 2, anything else 3. An unproven artifact
        // therefore stands ahead of one known to fail.
        const int statusRank = status == "pass" ? 0 : status == "skip" ? 1 : status == "fail" ? 2 : 3;
        entries.push_back({std::move(champion), flagField(judge, "isWinner"), statusRank, generationOf(artifact),
                           numberField(judge, "rank").value_or(99)});
    }
    // The first key that differs decides: judge's winner, status rank, later generation, lower
    // judge rank. A winner that failed in generation 1 still precedes a non-winner that passed in
    // generation 3, and between two non-winners a pass from generation 1 precedes a skip from
    // generation 3. A missing judge rank counts as 99. Full ties keep blackboard order because the
    // sort is stable.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.winner != b.winner)
            return a.winner;
        if (a.statusRank != b.statusRank)
            return a.statusRank < b.statusRank;
        if (a.generation != b.generation)
            return a.generation > b.generation;
        return a.judgeRank < b.judgeRank;
    });
    Json out = Json::array();
    for (auto& entry : entries)
        out.push_back(std::move(entry.champion));
    return out;
}

Json MissionService::buildGenerationRollup(const engine::RunResult* result, const engine::Blackboard& blackboard,
                                           const Json& spend, int64_t now)
{
    // The verdict counts cover the whole blackboard and are not split by generation, so the
    // roll-up puts them on its last entry and gives earlier ones 0. The spend is likewise one
    // total, repeated on every entry.
    const Counts counts = countVerdicts(blackboard);
    const double total = numberField(spend, "spentUsd").value_or(0);
    const std::string runId = result ? result->run_id : std::string();
    Json rollups = Json::array();
    auto rollup = [&](int64_t generation, double best, bool last) {
        Json entry = {{"generation", generation}, {"run_id", runId}, {"startedAt", 0}};
        if (last)
            entry["endedAt"] = now;
        entry["bestScore"] = best;
        entry["passCount"] = last ? counts.passes : 0;
        entry["failCount"] = last ? counts.fails : 0;
        entry["skipCount"] = last ? counts.skips : 0;
        entry["cumulativeSpendUsd"] = total;
        return entry;
    };
    // Telemetry supplies one entry per generation with its own score. Without a result, or with no
    // generations listed, a single entry for generation 1 is built and its score comes from the
    // verdict counts, so the roll-up is never empty.
    if (result && !result->telemetry.generations.empty()) {
        const auto& listed = result->telemetry.generations;
        for (size_t i = 0; i < listed.size(); ++i)
            rollups.push_back(rollup(listed[i].generation, listed[i].score, i + 1 == listed.size()));
    } else {
        rollups.push_back(rollup(1, counts.bestScore(), true));
    }
    return rollups;
}

// ---- Records and reports

void MissionService::saveRecord(bool awaitFailure)
{
    if (!m_active)
        return;
    Json& record = *m_active;
    // The time is stamped before the save, so the stored record carries it too. It stays on the
    // active record even when the save fails.
    record["updatedAt"] = m_deps.sources.nowMillis();
    auto saved = m_deps.storage.saveMission(record);
    if (saved.has_error()) {
        // With awaitFailure the error reaches the caller; otherwise it is logged and the run goes
        // on, leaving a later save to store the newer record.
        if (awaitFailure)
            throw CoreError(saved.error());
        log::warn(MISSION_SERVICE_LOG, "saving mission {} failed: {}", textOr(record, "id"), saved.error().message);
    }
}

void MissionService::saveOrAbandon()
{
    try {
        saveRecord(true);
    } catch (...) {
        // A record that cannot be stored ends the mission for the run driver to report.
        m_active.reset();
        // Both members are cleared before rethrowing, so getActive() gives null and cancel() does
        // nothing once the mission is abandoned.
        m_abort.reset();
        throw;
    }
}

// Sends the record's current figures as an event and does nothing when no mission is active. The
// generation is the highest one seen so far, 0 before any artifact has named one.
void MissionService::report(bool final)
{
    if (!m_active)
        return;
    const Json& record = *m_active;
    const Json& spend = objectAt(record, "spend");
    Json progress = {{"missionId", record.at("id")},
                     {"status", record.at("status")},
                     {"generation", m_generation},
                     {"spentUsd", round4(numberField(spend, "spentUsd").value_or(0))},
                     {"remainingUsd", round4(numberField(spend, "remainingUsd").value_or(0))},
                     {"budgetUsd", record.at("budgetUsd")},
                     {"calls", integerField(spend, "calls").value_or(0)}};
    if (final) {
        int64_t passed = 0;
        // championCount is the number of champions whose fitness passed, not the length of the
        // list: two passes, one skip and one fail give 2.
        for (const Json& champion : listAt(record, "champions"))
            passed += textOr(objectAt(champion, "fitness"), "status") == "pass";
        progress["championCount"] = passed;
    }
    // A listener that throws must not end a paid run, so the exception stops here.
    try {
        m_deps.events.emit(MISSION_PROGRESS_EVENT, progress);
    } catch (const std::exception& e) {
        log::warn(MISSION_SERVICE_LOG, "progress report failed: {}", e.what());
    }
}

// ---- Run

asio::awaitable<MissionOutcome> MissionService::run(MissionRunInput input)
{
    // The negated comparison also rejects NaN, for which every ordering test is false; isfinite
    // rejects infinity.
    if (!(input.budgetUsd > 0) || !std::isfinite(input.budgetUsd))
        throw CoreError("bad_request", NON_POSITIVE_BUDGET_TEXT);
    const int64_t now = m_deps.sources.nowMillis();
    // 1. The record, saved before the engine starts.
    gateway::BudgetSnapshot initial{input.budgetUsd, 0, input.budgetUsd, 0, {}};
    m_active = Json{{"id", "mission-" + std::to_string(now) + "-" + randomBase36(m_deps.sources, 6)},
                    {"prompt", input.prompt},
                    {"name", input.name},
                    {"budgetUsd", input.budgetUsd},
                    {"maxGenerations", m_deps.engine.settings().snapshot().maxGenerations},
                    {"status", "running"},
                    {"createdAt", now},
                    {"updatedAt", now},
                    {"generations", Json::array()},
                    {"champions", Json::array()},
                    {"spend", initial.toJson()},
                    {"run_ids", Json::array({input.plan.run_id})}};
    // A fresh signal for each mission, so an earlier cancellation cannot stop this one.
    m_abort = CancelSource::create();
    m_generation = 0;
    // Hands the record to the caller's callback. It is called after saveRecord or saveOrAbandon,
    // and its exceptions are logged so that an observer cannot break the run.
    auto tell = [&] {
        if (!input.onMission || !m_active)
            return;
        try {
            input.onMission(*m_active);
        } catch (const std::exception& e) {
            log::warn(MISSION_SERVICE_LOG, "onMission failed: {}", e.what());
        }
    };
    // A store that fails here ends the call before the engine has started or money has been spent.
    saveOrAbandon();
    tell();

    // 2-4. The engine run inside the cap, with spend and live views kept on the record.
    // The run's blackboard as last seen, kept up to date entry by entry.
    std::optional<engine::Blackboard> lastBoard;
    engine::BlackboardChanges boardChanges;
    int64_t lastRefresh = now;
    std::shared_ptr<gateway::BudgetFrame> frame;
    const std::string runId = input.plan.run_id;
    // The lambdas capture this coroutine's locals by reference. That holds because run() stays
    // suspended in the await below until the budgeted work is over.
    std::function<asio::awaitable<engine::RunResult>(std::shared_ptr<gateway::BudgetFrame>)> work =
        [&](std::shared_ptr<gateway::BudgetFrame> opened) -> asio::awaitable<engine::RunResult> {
        // Kept for step 5, which reads the cancellation reason after the run. It stays null if the
        // work is never started.
        frame = opened;
        engine::RunOptions options;
        // The engine listens to the frame's controller, not to m_abort directly, and its calls are
        // charged to the same frame through costScope.
        options.signal = opened->controller;
        options.costScope = gateway::CostScope{opened, runId};
        options.resume = input.resume;
        options.onUpdate = [&](const engine::LiveRunView& view) {
            if (view.blackboard) {
                // The board is created with the first view that has one, so an empty lastBoard
                // means that nothing was ever seen.
                if (!lastBoard)
                    lastBoard.emplace();
                boardChanges.take(
                    *view.blackboard,
                    [&](const std::string& key, const engine::Artifact& artifact) {
                        lastBoard->set(key, artifact);
                        // Views may bring artifacts of an older generation late; taking the
                        // maximum keeps the reported number from falling.
                        if (auto generation = numberField(artifact.metadata, "generation"))
                            m_generation = std::max(m_generation, clampedInteger(*generation));
                    },
                    [&](const std::string& key) { lastBoard->erase(key); });
            }
            if (input.onUpdate) {
                try {
                    input.onUpdate(view);
                } catch (const std::exception& e) {
                    log::warn(MISSION_SERVICE_LOG, "onUpdate failed: {}", e.what());
                }
            }
            const int64_t at = m_deps.sources.nowMillis();
            // Updates can arrive far more often than the store should be written. With an interval
            // of 1,500 ms, an update 1,499 ms after the last refresh is passed over and one at
            // 1,500 ms saves. The first interval counts from the start of the mission.
            if (at - lastRefresh >= MISSION_SAVE_INTERVAL_MS && lastBoard && m_active) {
                lastRefresh = at;
                (*m_active)["champions"] = championsOf(*lastBoard);
                // A failed save is tolerated here, since throwing would carry the failure into the
                // engine's update callback.
                saveRecord(false);
                tell();
            }
        };
        auto running = m_deps.engine.service().run(input.plan, input.prompt, input.settings, std::move(options));
        co_return co_await std::move(running);
    };
    gateway::BudgetOptions budgetOptions;
    // The mission's abort goes to the budget layer, and this is the route by which cancel()
    // reaches the run.
    budgetOptions.signal = m_abort;
    // Each snapshot replaces the spend on the active record and is reported at once. It reaches
    // storage with the next save, not by itself.
    budgetOptions.onSpend = [this](const gateway::BudgetSnapshot& snapshot) {
        if (!m_active)
            return;
        (*m_active)["spend"] = snapshot.toJson();
        report(false);
    };

    std::optional<engine::RunResult> result;
    // The exception is kept instead of handled in place, so that success, failure and cancellation
    // all pass through the same outcome and saving steps.
    std::exception_ptr failure;
    try {
        auto budgeted = m_deps.budget.runWithBudget<engine::RunResult>(input.budgetUsd, work, std::move(budgetOptions));
        result = co_await std::move(budgeted);
    } catch (...) {
        failure = std::current_exception();
    }

    // 5. The outcome. The guard cancels the frame when it refuses a call; the run may still end normally.
    bool budgetHit = frame && frame->controller && frame->controller->cancelled() &&
                     lower(frame->controller->reason()).find("budget cap reached") != std::string::npos;
    // A cap can also show itself as an exception, so the failure's type is tested as well. The
    // empty handler leaves other failures to the branches below.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const gateway::BudgetExceededError&) {
            budgetHit = true;
        } catch (...) {
        }
    }
    Json& record = *m_active;
    // The order decides between overlapping causes. The cap comes first, since its cancellation
    // can also make the run fail; a cancelled mission comes next, so that an exception caused by
    // stopping is recorded as stopped and not as an error.
    if (budgetHit) {
        record["status"] = record["stopReason"] = "budget_reached";
    } else if (failure && m_abort->cancelled()) {
        record["status"] = record["stopReason"] = "stopped";
    } else if (failure) {
        record["status"] = record["stopReason"] = "error";
        record["error"] = exceptionMessage(failure);
        log::error(MISSION_SERVICE_LOG, "mission failed: {}", exceptionMessage(failure));
    } else if (m_abort->cancelled()) {
        record["status"] = record["stopReason"] = "stopped";
    } else {
        record["status"] = "completed";
        record["stopReason"] = "target_reached";
    }

    // 6. Generations and champions of the final blackboard, saved.
    const engine::Blackboard board = result ? result->blackboard : lastBoard.value_or(engine::Blackboard{});
    // The final board may hold generations that no live view showed, so the maximum is taken once
    // more before the last report.
    for (const auto& [key, artifact] : board)
        if (auto generation = numberField(artifact.metadata, "generation"))
            m_generation = std::max(m_generation, clampedInteger(*generation));
    record["generations"] = buildGenerationRollup(result ? &*result : nullptr, board, record["spend"],
                                                  m_deps.sources.nowMillis());
    record["champions"] = championsOf(board);
    MissionOutcome outcome;
    // Saved before the final report: if the store fails, the exception leaves here and no closing
    // event is sent.
    saveOrAbandon();
    tell();
    // 7. The final report.
    report(true);
    // 8. The mission is no longer active.
    outcome.mission = std::move(*m_active);
    outcome.result = std::move(result);
    // Cleared last, because report() reads m_active and the outcome takes its record from there.
    m_active.reset();
    m_abort.reset();
    co_return outcome;
}

} // namespace zornes::missions
