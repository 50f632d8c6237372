#pragma once
// What the snapshot tests share: storage on a fresh folder with a snapshot
// writer whose writes land on a context the test drives, an encoder the test
// can hold so that a snapshot stays in flight, and small plans.

#include "core/engine/run_types.hpp"
#include "core/foundation/held_worker.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/snapshot_writer.hpp"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

namespace zornes::runs::testing {

/// An empty folder in the temporary directory, named after `name` and the process.
std::filesystem::path freshDirectory(const std::string& name);

/// Plan "r1" of the given tasks, each briefed by its id, all "Minimalist".
engine::Plan minimalistPlan(std::initializer_list<const char*> taskIds);

struct SnapshotBench {
    explicit SnapshotBench(const std::string& name);
    ~SnapshotBench();

    /// Runs what is ready: a snapshot asked for is taken and handed to the encoder.
    void poll();
    /// Runs the context until every snapshot asked for is written.
    void settle();
    /// Stores run "r1", executing, created at 100.
    void storeRun();
    RunRecord stored();

    std::filesystem::path dir;
    boost::asio::io_context context;
    /// On the heap, so that a sanitized build sees any use of them after they went.
    std::unique_ptr<storage::StorageService> storage;
    core::WorkerPool encoder{1};
    std::unique_ptr<SnapshotWriter> writer;
};

/// Holds the encoder's one thread until released, so that a snapshot handed to it stays in flight.
using HeldEncoder = core::testing::HeldWorker;

} // namespace zornes::runs::testing
