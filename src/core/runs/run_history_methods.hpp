#pragma once
// The core methods that read and delete stored runs for the main screen and
// its history: "runs.list" (newest first), "runs.get" (a run with its
// artifacts) and "runs.delete" (a run with its artifacts, all or nothing).
// Core thread only.

#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/storage_service.hpp"

namespace zornes::runs {

/// Registers the history methods; `storage` must outlive the registry.
void installRunHistoryMethods(core::MethodRegistry& methods, storage::StorageService& storage);

} // namespace zornes::runs
