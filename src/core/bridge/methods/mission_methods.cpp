// The mission methods of the bridge: the stored missions newest first with
// the active one's id, one mission in full (the running one from memory), and
// stopping the mission that runs. They read what the mission dialog reads.
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/method_groups.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/missions/mission_lookup.hpp"

#include <limits>

namespace zornes::bridge {

namespace {

constexpr int64_t MISSION_PROMPT_LENGTH = 280;
constexpr int64_t CHAMPION_PREVIEW_LENGTH = 400;

enum class MissionForm { Short, Full };

Json championSummary(const Json& champion)
{
    // The record nests the verdict under `fitness.status`; the summary flattens it to `fitness`
    // itself, with null when there is no text. `judge.isWinner` is flattened in the same way.
    const std::string verdict = textOr(objectAt(champion, "fitness"), "status");
    return Json{{"artifactId", champion.value("artifact_id", Json(nullptr))},
                {"generation", champion.value("generation", Json(nullptr))},
                {"kind", champion.value("kind", Json(nullptr))},
                {"fitness", verdict.empty() ? Json(nullptr) : Json(verdict)},
                {"judgeWinner", flagField(objectAt(champion, "judge"), "isWinner")},
                {"preview", shortenText(textOr(champion, "preview"), CHAMPION_PREVIEW_LENGTH)}};
}

/// `MissionSummary` of a `MissionRecord`.
Json missionSummary(const Json& record, MissionForm form)
{
    const Json& spend = objectAt(record, "spend");
    // The full form goes through the same shortening with a limit no text can exceed, so the
    // prompt comes back whole.
    const int64_t promptLength = form == MissionForm::Full ? std::numeric_limits<int64_t>::max() : MISSION_PROMPT_LENGTH;
    Json out{{"id", record.value("id", Json(nullptr))},
             {"name", record.value("name", Json(nullptr))},
             {"status", record.value("status", Json(nullptr))}};
    // `stopReason`, like `error` below, is left out when the record has no such text, while other
    // missing fields are sent as null, zero or an empty list.
    if (auto reason = textField(record, "stopReason"))
        out["stopReason"] = *reason;
    out["prompt"] = shortenText(textOr(record, "prompt"), promptLength);
    out["budgetUsd"] = record.value("budgetUsd", Json(nullptr));
    out["spentUsd"] = numberField(spend, "spentUsd").value_or(0);
    // Both forms give only the counts here; the entries themselves are added for the full form
    // further down.
    out["generations"] = listAt(record, "generations").size();
    out["championCount"] = listAt(record, "champions").size();
    // The stored key is `run_ids`, the answered one `runIds`. Clients get an array even when the
    // record holds none.
    const Json& runIds = listAt(record, "run_ids");
    out["runIds"] = runIds.is_array() ? runIds : Json::array();
    out["createdAt"] = record.value("createdAt", Json(nullptr));
    out["updatedAt"] = record.value("updatedAt", Json(nullptr));
    if (auto error = textField(record, "error"))
        out["error"] = *error;
    // Champions are reduced to summaries with previews of at most 400 units plus an ellipsis,
    // whereas the generation log and the spend are passed on as stored.
    if (form == MissionForm::Full) {
        Json champions = Json::array();
        for (const Json& champion : listAt(record, "champions"))
            champions.push_back(championSummary(champion));
        out["champions"] = std::move(champions);
        out["generationLog"] = listAt(record, "generations").is_array() ? listAt(record, "generations") : Json::array();
        out["spend"] = record.value("spend", Json(nullptr));
    }
    return out;
}

Json listMissions(AgentBridgeMethodDeps& deps, const Json& params)
{
    auto limit = readNumberParam(params, "limit", {.integer = true, .min = 1, .max = 200});
    // The parameter's range of 1 to 200 keeps the conversion to an unsigned count valid; an
    // omitted limit means 20.
    const auto count = static_cast<std::size_t>(limit.value_or(20));
    Json list = Json::array();
    for (const Json& record : missions::storedMissionsNewestFirst(deps.storage)) {
        // Tested before adding, so with a limit of 2 and five stored missions the loop stops at
        // the third record and returns the two newest.
        if (list.size() >= count)
            break;
        list.push_back(missionSummary(record, MissionForm::Short));
    }
    return Json{{"activeMissionId", activeMissionId(deps.missions)}, {"missions", std::move(list)}};
}

Json getMission(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string id = *readStringParam(params, "missionId", {.required = true});
    // The lookup takes both the service and the storage, so a running mission is answered from
    // memory and others from their stored record.
    auto mission = missions::findMission(deps.missions, deps.storage, id);
    if (!mission)
        throw notFound("Mission", id);
    return missionSummary(*mission, MissionForm::Full);
}

Json cancelMission(AgentBridgeMethodDeps& deps, const Json&)
{
    // The id is read before cancelling because the answer has to name the mission, and the service
    // may no longer report it as active afterwards.
    Json missionId = activeMissionId(deps.missions);
    if (missionId.is_null())
        throw AgentBridgeError("rejected", "No mission is running.");
    deps.missions.cancel();
    return Json{{"missionId", std::move(missionId)},
                {"cancelled", true},
                {"note", "The mission finalizes from its last streamed state."}};
}

} // namespace

Json activeMissionId(const missions::MissionService& missions)
{
    // Anything but an object means that no mission is active. "app.info", "mission.list" and
    // "mission.cancel" all rely on this null.
    Json active = missions.getActive();
    return active.is_object() ? active.value("id", Json(nullptr)) : Json(nullptr);
}

void addMissionMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps)
{
    // All three handlers answer without suspending, which is why they can be registered as plain
    // functions; one that has to wait cannot go through `addImmediate`.
    addImmediate(table, deps, "mission.list", listMissions);
    addImmediate(table, deps, "mission.get", getMission);
    addImmediate(table, deps, "mission.cancel", cancelMission);
}

} // namespace zornes::bridge
