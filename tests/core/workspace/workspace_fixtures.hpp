#pragma once
// Small workspaces for the export and import tests: a fresh data folder, a
// handful of records of every kind, and the whole content of a database.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zornes::runs::testing {

/// A fresh, empty folder named after the running test and `tag`.
std::filesystem::path freshFolder(const std::string& tag);

/// Two runs with three artifacts, a schedule, a mission, two memories, a chunked run, an audit entry and a conflict.
void fillWorkspace(storage::StorageService& storage);

/// Every record of every store, by store name, in key order.
std::map<std::string, std::vector<Json>> everyRecord(storage::StorageService& storage);

void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);

} // namespace zornes::runs::testing
