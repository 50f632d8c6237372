/*
 * Turns storage errors into CoreError, so a caller gets either data or an exception. A single
 * lookup asks the mission service before storage, while the list comes from storage alone.
 */
#include "core/missions/mission_lookup.hpp"

#include "core/foundation/json_fields.hpp"

#include <algorithm>

namespace zornes::missions {

std::vector<Json> storedMissionsNewestFirst(storage::StorageService& storage)
{
    auto stored = storage.getMissions();
    if (stored.has_error())
        throw CoreError(stored.error());
    std::vector<Json> all = std::move(*stored);
    std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) {
        // A mission without an integer createdAt counts as 0, behind dated ones; equal times keep
        // storage order.
        return integerField(a, "createdAt").value_or(0) > integerField(b, "createdAt").value_or(0);
    });
    return all;
}

std::optional<Json> findMission(const MissionService& missions, storage::StorageService& storage, const std::string& id)
{
    Json active = missions.getActive();
    if (active.is_object() && textOr(active, "id") == id)
        return active;
    auto stored = storage.getMission(Json(id));
    if (stored.has_error())
        throw CoreError(stored.error());
    return *stored;
}

} // namespace zornes::missions
