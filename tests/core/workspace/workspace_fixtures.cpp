#include "workspace_fixtures.hpp"

#include "core/foundation/storage/record_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zornes::runs::testing {

std::filesystem::path freshFolder(const std::string& tag)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() / "zornes-workspace-tests" /
               (std::string(info->test_suite_name()) + "-" + info->name() + "-" + tag);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void fillWorkspace(storage::StorageService& storage)
{
    auto run = [](const std::string& id, int64_t at) {
        return Json{{"id", id},
                    {"name", "Zorne " + id},
                    {"prompt", "Write about " + id},
                    {"status", "complete"},
                    {"workflowMode", "create"},
                    {"tasks", Json::array({Json{{"id", "task-variant-001"}, {"prompt", "p"}, {"status", "done"},
                                                {"artifacts", Json::array({id + "-a1"})}, {"createdAt", at}}})},
                    {"createdAt", at},
                    {"updatedAt", at + 5},
                    {"plan", Json{{"run_id", id}, {"tasks", Json::array()}, {"edges", Json::array()}}},
                    {"cost", Json{{"costUsd", 0.0421}, {"calls", 3}}}};
    };
    auto artifact = [](const std::string& id, const std::string& runId, const std::string& content) {
        return Json{{"id", id},         {"name", "Variant 1"}, {"type", "md"},    {"content", content},
                    {"createdAt", 100}, {"updatedAt", 120},    {"version", 1},    {"prompt", "p"},
                    {"score", 0.875},   {"metadata", Json{{"runId", runId}, {"taskId", "task-variant-001"}}}};
    };
    ASSERT_TRUE(storage.saveRun(run("run-a", 1000)).has_value());
    ASSERT_TRUE(storage.saveRun(run("run-b", 2000)).has_value());
    ASSERT_TRUE(storage.saveArtifact(artifact("run-a-a1", "run-a", "# Alpha\n\nünïcode “quotes”")).has_value());
    ASSERT_TRUE(storage.saveArtifact(artifact("run-a-a2", "run-a", "second")).has_value());
    ASSERT_TRUE(storage.saveArtifact(artifact("run-b-a1", "run-b", "")).has_value());
    ASSERT_TRUE(storage
                    .saveSchedule(Json{{"schedule_id", "sched-1"}, {"source_run_id", "run-a"}, {"enabled", true},
                                       {"status", "enabled"}, {"last_status", "ok"},
                                       {"timezone", "UTC"}, {"recurrence", {{"kind", "daily"}, {"time", "09:00"}}}})
                    .has_value());
    ASSERT_TRUE(storage.saveMission(Json{{"id", "mission-1"}, {"run_ids", Json::array({"run-a", "run-b"})}}).has_value());
    ASSERT_TRUE(storage.saveMemory(Json{{"id", "mem-1"}, {"content", "likes tea"}, {"relatedTo", Json::array({"mem-2"})}})
                    .has_value());
    ASSERT_TRUE(storage.saveMemory(Json{{"id", "mem-2"}, {"content", "lives by the sea"}, {"supersedes", "mem-1"}})
                    .has_value());
    ASSERT_TRUE(storage.saveMarkovianRun(Json{{"id", "chunked-1"}, {"timestamp", 1500}, {"chunks", 4}}).has_value());
    ASSERT_TRUE(storage.saveAuditEntry(Json{{"id", "audit-1"}, {"memoryId", "mem-1"}, {"timestamp", 10}}).has_value());
    ASSERT_TRUE(storage.saveConflict(Json{{"id", "conflict-1"}, {"memoryAId", "mem-1"}, {"memoryBId", "mem-2"}})
                    .has_value());
}

std::map<std::string, std::vector<Json>> everyRecord(storage::StorageService& storage)
{
    std::map<std::string, std::vector<Json>> out;
    for (size_t i = 0; i < storage::STORES.size(); ++i) {
        auto store = static_cast<storage::Store>(i);
        auto records = storage::listRecords(storage.database(), store);
        EXPECT_TRUE(records.has_value());
        if (records.has_value())
            out[storage::STORES[i].name] = *records;
    }
    return out;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace zornes::runs::testing
