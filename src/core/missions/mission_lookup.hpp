#pragma once
// Reading missions as the views and the agent bridge show them: the stored
// missions newest first, and one mission by id, taken from the running one
// while its id matches (it is fresher than its last save), else from storage.
// Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/missions/mission_service.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::missions {

/// Every stored mission, newest `createdAt` first; throws CoreError when storage fails.
std::vector<Json> storedMissionsNewestFirst(storage::StorageService& storage);

/// The mission with `id`, or nothing; throws CoreError when storage fails.
std::optional<Json> findMission(const MissionService& missions, storage::StorageService& storage, const std::string& id);

} // namespace zornes::missions
