#include "core/runs/workspace/run_report.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_sort.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/gateway/budget/format_usd.hpp"

#include <cmath>
#include <ctime>

namespace zornes::runs {

namespace {

constexpr size_t REPORT_ROWS = 25;

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// JavaScript's `Date.prototype.toISOString` of Unix milliseconds.
std::string isoTime(int64_t millis)
{
    const int64_t seconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    const int64_t rest = millis - seconds * 1000;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(rest));
    return buffer;
}

const Json& judgeOf(const ArtifactRecord& artifact)
{
    return objectAt(artifact.metadata, "judge");
}

std::optional<std::string> verdictStatus(const ArtifactRecord& artifact)
{
    return textField(objectAt(artifact.metadata, "fitness"), "status");
}

std::string textOrId(const std::string& text, const std::string& id)
{
    return text.empty() ? id : text;
}

std::string number(double value)
{
    return js::numberToString(value);
}

} // namespace

double rankArtifact(const ArtifactRecord& artifact)
{
    const Json& meta = artifact.metadata;
    double score = 0;
    if (flagField(meta, "isFinal") || flagField(meta, "isSynthesis"))
        score += 1000;
    const Json& judge = judgeOf(artifact);
    if (flagField(judge, "isWinner"))
        score += 500;
    if (auto rank = numberField(judge, "rank"); rank && *rank >= 0)
        score += std::max(0.0, 20 - *rank);
    if (auto status = verdictStatus(artifact)) {
        if (*status == "pass")
            score += 100;
        else if (*status == "fail")
            score -= 100;
    }
    if (flagField(meta, "pinned"))
        score += 50;
    return score + (std::isfinite(artifact.score) ? artifact.score : 0);
}

std::vector<ArtifactRecord> rankArtifacts(std::vector<ArtifactRecord> artifacts)
{
    std::vector<std::pair<double, ArtifactRecord>> scored;
    scored.reserve(artifacts.size());
    for (auto& artifact : artifacts)
        scored.emplace_back(rankArtifact(artifact), std::move(artifact));
    js::jsStableSort(scored, [](const auto& a, const auto& b) { return b.first - a.first; });
    std::vector<ArtifactRecord> out;
    out.reserve(scored.size());
    for (auto& entry : scored)
        out.push_back(std::move(entry.second));
    return out;
}

Json summarizeArtifact(const ArtifactRecord& artifact, int64_t rank)
{
    return summarizeArtifact(artifact, rank, js::jsLength(artifact.content));
}

Json summarizeArtifact(const ArtifactRecord& artifact, int64_t rank, int64_t chars)
{
    const Json& meta = artifact.metadata;
    Json out = Json::object();
    out["id"] = artifact.id;
    out["name"] = artifact.name;
    out["type"] = artifact.type;
    if (auto taskId = textField(meta, "taskId"))
        out["taskId"] = *taskId;
    out["chars"] = chars;
    out["rank"] = rank;
    out["isSynthesis"] = flagField(meta, "isFinal") || flagField(meta, "isSynthesis");
    out["judgeWinner"] = flagField(judgeOf(artifact), "isWinner");
    const Json& fitness = objectAt(meta, "fitness");
    if (auto status = textField(fitness, "status"))
        out["fitness"] = *status;
    if (auto reason = textField(fitness, "reason"))
        out["fitnessReason"] = js::jsSlice(*reason, 0, 240);
    if (auto model = textField(meta, "modelUsed"))
        out["model"] = *model;
    if (auto generation = numberField(meta, "generation"))
        out["generation"] = *generation;
    out["pinned"] = flagField(meta, "pinned");
    return out;
}

std::vector<Json> summarizeTasks(const RunRecord& run)
{
    std::vector<Json> out;
    auto entry = [&out](const std::string& id, const Json& status, int64_t attempts, const Json& role,
                        const Json& error) {
        Json summary = Json::object();
        summary["id"] = id;
        summary["status"] = status.is_string() ? status.get<std::string>() : std::string("unknown");
        summary["attempts"] = attempts;
        if (role.is_string())
            summary["role"] = role;
        if (error.is_string() && !error.get<std::string>().empty())
            summary["error"] = js::jsSlice(error.get<std::string>(), 0, 400);
        out.push_back(std::move(summary));
    };
    if (run.taskStates.is_object() && !run.taskStates.empty()) {
        for (const auto& [id, state] : run.taskStates.items()) {
            const Json* status = fieldOf(state, "status");
            const Json* role = fieldOf(state, "assigned_agent_role");
            const Json* error = fieldOf(state, "error");
            entry(id, status ? *status : Json(nullptr), integerField(state, "attempts").value_or(0),
                  role ? *role : Json(nullptr), error ? *error : Json(nullptr));
        }
        return out;
    }
    for (const auto& task : run.tasks)
        entry(task.id, task.status.empty() ? Json(nullptr) : Json(task.status), task.attempts.value_or(1), nullptr,
              task.error ? Json(*task.error) : Json(nullptr));
    return out;
}

std::string buildRunReport(const RunRecord& run, const std::vector<ArtifactRecord>& artifacts)
{
    std::vector<std::string> lines;
    lines.push_back("# Run Report — " + textOrId(run.name, run.id));
    lines.emplace_back();
    lines.push_back("- **Run id:** " + run.id);
    lines.push_back("- **Prompt:** " + run.prompt);
    lines.push_back("- **Mode:** " + run.workflowMode.value_or("create"));
    lines.push_back("- **Status:** " + run.status);
    lines.push_back("- **Created:** " + isoTime(run.createdAt));
    lines.push_back("- **Artifacts:** " + std::to_string(artifacts.size()));

    if (auto usd = numberField(run.cost, "costUsd"))
        lines.push_back("- **Spend:** " + gateway::formatUsd(*usd) + " (" +
                        number(numberField(run.cost, "calls").value_or(0)) + " calls, " +
                        number(numberField(run.cost, "inputTokens").value_or(0)) + " in / " +
                        number(numberField(run.cost, "outputTokens").value_or(0)) + " out tokens)");
    const Json& telemetry = run.telemetry;
    if (auto rate = numberField(telemetry, "verified_output_rate"))
        lines.push_back("- **Verified output rate:** " + number(js::mathRound(*rate * 100)) + "%");
    if (const Json& generations = listAt(telemetry, "generations"); generations.is_array() && !generations.empty()) {
        std::string text = "- **Generations:** ";
        bool first = true;
        for (const Json& g : generations) {
            text += (first ? "" : ", ") + std::string("g") + number(numberField(g, "generation").value_or(0)) + "=" +
                    js::toFixed(numberField(g, "score").value_or(0), 2);
            first = false;
        }
        if (auto reason = textField(telemetry, "evolution_stopped_reason"); reason && !reason->empty())
            text += " (stopped: " + *reason + ")";
        lines.push_back(text);
    }
    if (const Json& budget = objectAt(telemetry, "budget"); budget.is_object())
        lines.push_back("- **Budget:** " + gateway::formatUsd(numberField(budget, "spentUsd").value_or(0)) + " of " +
                        gateway::formatUsd(numberField(budget, "budgetUsd").value_or(0)) +
                        (flagField(budget, "hit") ? " — cap hit" : ""));
    const Json& verdict = objectAt(objectAt(telemetry, "baseline"), "verdict");
    if (auto status = textField(verdict, "status")) {
        std::string text = "- **Baseline verdict:** " + *status;
        if (auto reason = textField(verdict, "reason"); reason && !reason->empty())
            text += " — " + *reason;
        lines.push_back(text);
    }
    if (auto steering = textList(telemetry, "steering"); !steering.empty()) {
        std::string text = "- **Steering applied:** ";
        for (size_t i = 0; i < steering.size(); ++i)
            text += (i ? "; " : "") + std::string("“") + steering[i] + "”";
        lines.push_back(text);
    }
    if (const Json& failovers = listAt(telemetry, "failovers"); failovers.is_array() && !failovers.empty())
        lines.push_back("- **Provider failovers:** " + std::to_string(failovers.size()));

    if (!artifacts.empty()) {
        lines.emplace_back();
        lines.emplace_back("## Deliverables (best first)");
        lines.emplace_back();
        lines.emplace_back("| # | Artifact | Type | Quality | Id |");
        lines.emplace_back("|---|---|---|---|---|");
        std::vector<ArtifactRecord> ranked = rankArtifacts(artifacts);
        for (size_t i = 0; i < ranked.size() && i < REPORT_ROWS; ++i) {
            const ArtifactRecord& artifact = ranked[i];
            std::vector<std::string> quality;
            if (flagField(artifact.metadata, "isFinal") || flagField(artifact.metadata, "isSynthesis"))
                quality.emplace_back("synthesis");
            if (flagField(judgeOf(artifact), "isWinner"))
                quality.emplace_back("judge winner");
            if (auto status = verdictStatus(artifact))
                quality.push_back(*status);
            std::string joined;
            for (size_t q = 0; q < quality.size(); ++q)
                joined += (q ? ", " : "") + quality[q];
            lines.push_back("| " + std::to_string(i + 1) + " | " + replaceAll(artifact.name, "|", "/") + " | " +
                            artifact.type + " | " + (joined.empty() ? "—" : joined) + " | `" + artifact.id + "` |");
        }
        if (ranked.size() > REPORT_ROWS) {
            lines.emplace_back();
            lines.push_back("…and " + std::to_string(ranked.size() - REPORT_ROWS) + " more.");
        }
    }

    lines.emplace_back();
    lines.emplace_back("## Tasks");
    lines.emplace_back();
    lines.emplace_back("| Task | Status | Attempts | Error |");
    lines.emplace_back("|---|---|---|---|");
    for (const Json& task : summarizeTasks(run)) {
        std::string error = js::jsSlice(textOr(task, "error"), 0, 80);
        error = replaceAll(replaceAll(replaceAll(error, "|", "/"), "\r\n", " "), "\n", " ");
        lines.push_back("| " + textOr(task, "id") + " | " + textOr(task, "status") + " | " +
                        number(numberField(task, "attempts").value_or(0)) + " | " + error + " |");
    }
    lines.emplace_back();

    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

} // namespace zornes::runs
