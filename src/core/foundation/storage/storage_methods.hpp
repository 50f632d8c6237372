#pragma once
// The core methods of storage and settings, as the page and other subsystems
// call them: "storage.<method>" for each StorageService method and "kv.get",
// "kv.set", "kv.remove". Params are one JSON object: {"record"} for a save,
// {"id"} ({"scheduleId"} for schedules) for a get or delete, {"runId"},
// {"keep"}, {"bundle"}; lists answer arrays, a missing record answers null,
// a write answers null. Failures answer {code, message}.
// "storage.writeStatus" answers {writable, problem}: `problem` is the text
// naming the file and the reason when the database cannot be written (it
// opened read-only or a write failed), else null. "storage.getMarkovianRuns"
// reads, parses and sorts the chunked history on the `parser` pool through a
// connection of its own (the history holds every chunk's text), and
// "storage.deleteMarkovianRun" reads the other runs' figures there for the
// statistics it rebuilds. Core thread only.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"

namespace zornes::storage {

/// Registers every storage and kv method; the services and the pool must outlive the registry.
void installStorageMethods(core::MethodRegistry& methods, StorageService& storage, KeyValueStore& settings,
                           core::WorkerPool& parser);

} // namespace zornes::storage
