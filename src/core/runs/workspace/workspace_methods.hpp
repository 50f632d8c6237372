#pragma once
// The core methods of the workspace's files: "workspace.exportFileName",
// "workspace.export" {path}, "workspace.importAnalyze" {path},
// "workspace.importApply" {path, answers}, "workspace.importFile" {path, name},
// "runs.exportZipName" {runId}, "runs.exportZip" {runId, path} and
// "runs.report" {runId}. A path must be one the open dialog (reading) or the
// save dialog (writing) returned. Reading, parsing and the export's writing
// run on the given worker, which should be the workspace's own so that short
// file jobs never wait behind an import; storage writes on the core thread,
// an import's in batches. The analysis of an archive (its records' skeletons)
// is kept for the apply call that follows its questions (10 minutes at most),
// which reads the records again from the unchanged file. Core thread.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/workspace/granted_files.hpp"

#include <functional>

namespace zornes::runs {

struct WorkspaceMethodDeps {
    storage::StorageService& storage;
    KeyValueStore& kv;
    Sources sources;
    GrantedFiles& files;
    core::WorkerPool& worker;
    /// Whether a run is in flight (the archive import waits for none).
    std::function<bool()> runInFlight;
};

void installWorkspaceMethods(core::MethodRegistry& methods, WorkspaceMethodDeps deps);

} // namespace zornes::runs
