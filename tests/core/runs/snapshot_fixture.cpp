/*
 * Sets up storage in a folder of its own with a snapshot writer over it, and steps the context the
 * writer is given. A test stores run "r1", asks for snapshots, moves them on with poll or settle,
 * and reads the outcome back with stored. Plans from minimalistPlan carry the same id, so they fit
 * the stored run.
 */
#include "snapshot_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zornes::runs::testing {

std::filesystem::path freshDirectory(const std::string& name)
{
    // The process id keeps test processes running side by side apart; a second bench of the same
    // name in one process gets the same path, hence the removal first.
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

engine::Plan minimalistPlan(std::initializer_list<const char*> taskIds)
{
    engine::Plan plan;
    plan.run_id = "r1";
    for (const char* id : taskIds) {
        auto task = std::make_shared<engine::TaskSpec>();
        task->task_id = id;
        task->description = std::string("brief of ") + id;
        task->execution.agent_role = "Minimalist";
        plan.tasks.push_back(task);
    }
    return plan;
}

SnapshotBench::SnapshotBench(const std::string& name) : dir(freshDirectory(name))
{
    storage = std::make_unique<storage::StorageService>(dir);
    writer = std::make_unique<SnapshotWriter>(*storage, context.get_executor(), encoder);
}

SnapshotBench::~SnapshotBench()
{
    // The writer was built on a reference to the storage, so it goes first. A test may have reset
    // both already, which is harmless.
    writer.reset();
    storage.reset();
    std::filesystem::remove_all(dir);
}

void SnapshotBench::poll()
{
    // An io_context that ran out of work stays stopped, and poll would then return without running
    // anything.
    context.restart();
    context.poll();
}

void SnapshotBench::settle()
{
    context.restart();
    context.run();
}

void SnapshotBench::storeRun()
{
    RunRecord record;
    record.id = "r1";
    record.status = "executing";
    record.createdAt = 100;
    EXPECT_TRUE(storage->saveRun(toJson(record)).has_value());
}

RunRecord SnapshotBench::stored()
{
    return runRecordFromJson(**storage->getRun(Json("r1")));
}

} // namespace zornes::runs::testing
