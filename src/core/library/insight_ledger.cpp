/*
 * Keeps a bounded history of finished runs in the key-value store and draws advice for new prompts
 * from it. Recording a run tallies its artifacts by role and by model, then appends the result to
 * the stored JSON array. Asking for a bias goes the other way: it picks the stored runs whose
 * prompt signature resembles the new prompt, sums their tallies and ranks them. Both paths read
 * the array afresh through the same filter, and both turn a standard exception into a warning and
 * an empty result.
 */
#include "core/library/insight_ledger.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/logger.hpp"
#include "core/library/prompt_signature.hpp"

#include <algorithm>
#include <map>

namespace zornes::library {

namespace {

constexpr const char* INSIGHT_LEDGER_LOG = "[zorneInsightService]";

/// Name → stats in the order names were first seen.
using StatsTable = std::vector<std::pair<std::string, OutcomeStats>>;

// The reference points into the vector, so it holds only until another new name is added to the
// same table.
OutcomeStats& entryOf(StatsTable& table, const std::string& name)
{
    for (auto& [key, stats] : table)
        if (key == name)
            return stats;
    table.emplace_back(name, OutcomeStats{});
    return table.back().second;
}

Json statsJson(const StatsTable& table)
{
    Json out = Json::object();
    for (const auto& [name, stats] : table)
        out[name] = Json{{"wins", stats.wins}, {"passes", stats.passes}, {"total", stats.total}};
    return out;
}

// A missing or non-numeric count reads as 0, so a damaged record adds nothing instead of failing
// the whole sum.
int64_t countOf(const Json& stats, const char* key)
{
    return stats.is_object() && stats.contains(key) && stats.at(key).is_number()
               ? clampedInteger(stats.at(key))
               : 0;
}

/// Adds a record's {name: {wins, passes, total}} map into the table.
void addStats(StatsTable& table, const Json& stats, bool skipEmptyName)
{
    if (!stats.is_object())
        return;
    for (const auto& [name, value] : stats.items()) {
        if (skipEmptyName && name.empty())
            continue;
        OutcomeStats& entry = entryOf(table, name);
        entry.wins += countOf(value, "wins");
        entry.passes += countOf(value, "passes");
        entry.total += countOf(value, "total");
    }
}

// A named score detached from its table, ready for sorting.
struct Ranked {
    std::string name;
    double score = 0;
    int64_t total = 0;
};

/// Entries of at least `minTotal`, best score first, ties by the larger total.
std::vector<Ranked> rank(const StatsTable& table, int64_t minTotal)
{
    std::vector<Ranked> ranked;
    for (const auto& [name, stats] : table)
        if (stats.total >= minTotal)
            ranked.push_back({name, outcomeScore(stats), stats.total});
    // Scores are compared exactly, with no tolerance. The stable sort leaves entries equal in both
    // score and total in the table's order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.total > b.total;
    });
    return ranked;
}

// Throws if promptSig is missing, so pass only records that came through snapshot(), which checks
// for it.
std::vector<std::string> signatureOf(const Json& record)
{
    std::vector<std::string> words;
    for (const Json& word : record.at("promptSig"))
        if (word.is_string())
            words.push_back(word.get<std::string>());
    return words;
}

// Filters out artifacts that should not count as a role's attempt: reserved key prefixes and
// flagged entries. Anything let through here can raise the totals and so shift later scores.
bool skippedArtifact(const std::string& key, const engine::Artifact& artifact)
{
    return key.starts_with("__") || key.starts_with("forage:") || artifact.flag("bracketNode") ||
           artifact.flag("baseline") || artifact.flag("forageAlloc") || artifact.flag("foragePool");
}

std::string textOf(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

} // namespace

// A win weighs twice as much as a pass, and dividing by 3 × total keeps the score of recorded runs
// between 0 and 1. With 4 artifacts, 3 passes and 1 win it is (3 + 2) / 12, about 0.42; an
// artifact that both passed and won, alone, scores 1. No artifacts give 0 instead of a division by
// zero.
double outcomeScore(const OutcomeStats& stats)
{
    if (stats.total == 0)
        return 0;
    return static_cast<double>(stats.passes + 2 * stats.wins) / static_cast<double>(3 * stats.total);
}

// The store and sources are kept by reference and must outlive the ledger; events may be null, and
// then changes are not announced.
InsightLedger::InsightLedger(KeyValueStore& kv, const Sources& sources, core::EventBus* events)
    : m_kv(kv), m_sources(sources), m_events(events)
{
}

// Absent, unparsable or non-array data reads as an empty ledger. Entries without a promptSig array
// are left out, and since recordRun writes back what this returns, the next recorded run also
// removes them from the store.
Json InsightLedger::snapshot()
{
    Json records = Json::array();
    std::optional<std::string> stored = m_kv.get(INSIGHTS_KEY);
    if (!stored)
        return records;
    Json parsed = parseJsonOrDiscarded(*stored);
    if (!parsed.is_array())
        return records;
    for (Json& record : parsed)
        if (record.is_object() && record.contains("promptSig") && record.at("promptSig").is_array())
            records.push_back(std::move(record));
    return records;
}

// Reads and parses the whole ledger on each call, and counts only the usable records.
size_t InsightLedger::count()
{
    return snapshot().size();
}

void InsightLedger::notify()
{
    if (m_events)
        m_events->emit(INSIGHTS_CHANGED_EVENT, Json::object());
}

void InsightLedger::write(const Json& records)
{
    // A write failure is dropped: the ledger is advisory.
    m_kv.set(INSIGHTS_KEY, dumpJson(records));
    notify();
}

// Removes the key itself; snapshot() reads a missing key as an empty ledger.
void InsightLedger::clear()
{
    m_kv.remove(INSIGHTS_KEY);
    notify();
}

// Returns the record as stored, or nothing when building it threw, so a bookkeeping problem does
// not fail the run. A run without a plan or blackboard is still recorded, with empty tallies.
std::optional<Json> InsightLedger::recordRun(const InsightRunInput& input)
{
    try {
        // Artifacts carry only a task id, so the role has to be looked up through the plan.
        std::map<std::string, std::string> roleOfTask;
        if (input.plan)
            for (const auto& task : input.plan->tasks)
                roleOfTask[task->task_id] = task->execution.agent_role;
        StatsTable roles;
        StatsTable models;
        int64_t variantCount = 0;
        if (input.blackboard)
            for (const auto& [key, artifact] : input.blackboard->entries()) {
                if (skippedArtifact(key, artifact))
                    continue;
                // An artifact whose task is not in the plan, or has no role, is left out of the
                // model tallies too. The variant count therefore equals the sum of the role
                // totals.
                auto role = roleOfTask.find(artifact.task_id);
                if (role == roleOfTask.end() || role->second.empty())
                    continue;
                ++variantCount;
                const bool passed = artifact.meta("fitness").is_object() &&
                                    textOf(artifact.meta("fitness").value("status", Json())) == "pass";
                const Json& judge = artifact.meta("judge");
                // Only a JSON true counts as a win; a number or text in its place does not.
                const bool won = judge.is_object() && judge.contains("isWinner") && judge.at("isWinner") == true;
                // Each artifact is credited once to its role and once to its model. The two
                // pointers lead into separate tables, so adding a model cannot invalidate the
                // role's entry. An artifact without a model name is filed under "", which getBias
                // skips.
                for (OutcomeStats* stats :
                     {&entryOf(roles, role->second), &entryOf(models, textOf(artifact.meta("modelUsed")))}) {
                    stats->total += 1;
                    stats->passes += passed ? 1 : 0;
                    stats->wins += won ? 1 : 0;
                }
            }
        const int64_t now = m_sources.nowMillis();
        Json signature = Json::array();
        for (const std::string& word : promptSignature(input.userPrompt))
            signature.push_back(word);
        // The random suffix tells apart runs recorded in the same millisecond. An unknown verified
        // rate is stored as null, whereas an unknown cost leaves its field out.
        Json record{{"id", "insight-" + toBase36(static_cast<uint64_t>(now)) + "-" + randomBase36(m_sources, 4)},
                    {"timestamp", now},
                    {"runId", input.runId},
                    {"mode", input.mode.empty() ? std::string("create") : input.mode},
                    {"promptSig", std::move(signature)},
                    {"variantCount", variantCount},
                    {"verifiedRate", input.verifiedRate ? Json(*input.verifiedRate) : Json(nullptr)}};
        if (input.generations.is_array() && !input.generations.empty())
            record["generations"] = input.generations;
        record["roleStats"] = statsJson(roles);
        record["modelStats"] = statsJson(models);
        if (input.costUsd)
            record["costUsd"] = *input.costUsd;
        Json records = snapshot();
        // Copied, not moved, because the same record is returned below.
        records.push_back(record);
        // New records go to the end, so the front holds the oldest. The loop also shrinks a stored
        // list that is already several records too long.
        while (records.size() > INSIGHT_RECORDS_KEPT)
            records.erase(records.begin());
        write(records);
        return record;
    } catch (const std::exception& e) {
        log::warn(INSIGHT_LEDGER_LOG, "recordRun failed (non-fatal). {}", e.what());
        return std::nullopt;
    }
}

// Returns nothing when too few similar runs exist, so a caller must be ready to go on without
// advice.
std::optional<Json> InsightLedger::getBias(std::string_view prompt, const std::optional<std::string>& mode)
{
    try {
        const std::vector<std::string> signature = promptSignature(prompt);
        StatsTable roles;
        StatsTable models;
        int64_t similar = 0;
        for (const Json& record : snapshot()) {
            // Without a mode, runs of all modes are considered. A record lacking the field reads
            // as "" and does not match a named mode.
            if (mode && textOf(record.value("mode", Json())) != *mode)
                continue;
            if (signatureSimilarity(signature, signatureOf(record)) < INSIGHT_SIMILARITY)
                continue;
            ++similar;
            // Tallies are summed before scoring, so a run with many artifacts weighs more than one
            // with few: 1 win of 1 and 0 of 9 count as 1 of 10, not as an average of the two
            // scores.
            addStats(roles, record.value("roleStats", Json()), false);
            addStats(models, record.value("modelStats", Json()), true);
        }
        if (similar < INSIGHT_SIMILAR_RUNS)
            return std::nullopt;
        // The minimum total applies to the sum over the similar runs, which keeps a role with a
        // few lucky results out of the list.
        std::vector<Ranked> rankedRoles = rank(roles, INSIGHT_ROLE_MIN_TOTAL);
        if (rankedRoles.size() > INSIGHT_TOP_ROLES)
            rankedRoles.resize(INSIGHT_TOP_ROLES);
        Json topRoles = Json::array();
        for (const Ranked& role : rankedRoles)
            topRoles.push_back(Json{{"role", role.name}, {"score", role.score}, {"total", role.total}});
        std::vector<Ranked> rankedModels = rank(models, INSIGHT_MODEL_MIN_TOTAL);
        std::optional<std::string> modelHint;
        // A lone qualifying model is hinted without further proof; with several, the best must
        // lead the second by more than the margin, and a lead of exactly the margin gives no hint.
        if (rankedModels.size() == 1 ||
            (rankedModels.size() > 1 && rankedModels[0].score - rankedModels[1].score > INSIGHT_MODEL_LEAD))
            modelHint = rankedModels[0].name;
        std::string note;
        // Empty when no role reached the minimum total; the note then says so, and topRoles is an
        // empty array.
        if (!rankedRoles.empty()) {
            std::string named;
            for (size_t i = 0; i < rankedRoles.size() && i < INSIGHT_NOTE_ROLES; ++i)
                named += (i == 0 ? "" : ", ") + rankedRoles[i].name;
            note = "In " + std::to_string(similar) +
                   " similar past runs, artifacts from these angles survived verification and won judging most "
                   "often: " +
                   named + ". Weight (but do not limit) your approach accordingly.";
        } else {
            note = std::to_string(similar) + " similar past runs recorded; no single angle dominated.";
        }
        Json bias{{"runsConsidered", similar}, {"topRoles", std::move(topRoles)}};
        if (modelHint)
            bias["modelHint"] = *modelHint;
        bias["note"] = note;
        return bias;
    } catch (const std::exception& e) {
        log::warn(INSIGHT_LEDGER_LOG, "getBias failed: {}", e.what());
        return std::nullopt;
    }
}

} // namespace zornes::library
