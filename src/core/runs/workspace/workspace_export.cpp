#include "core/runs/workspace/workspace_export.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/count_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/storage/record_table.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/workspace/workspace_files.hpp"
#include "core/tools/generated_file_store.hpp"

#include <algorithm>
#include <ctime>
#include <vector>

namespace zornes::runs {

namespace {

using storage::Store;

/// The record as `JSON.stringify(record, null, 2)` writes it two levels down.
std::string indentedRecord(const Json& record)
{
    std::string text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out = "    ";
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += "    ";
    }
    return out;
}

/// Writes one list of the export: its key, then its records as `next` hands them out.
class ListWriter {
public:
    ListWriter(std::ostream& out, const char* key, bool last) : m_out(out), m_last(last)
    {
        m_out << "  \"" << key << "\": [";
    }
    void add(const Json& record)
    {
        m_out << (m_count ? ",\n" : "\n") << indentedRecord(record);
        ++m_count;
    }
    void close()
    {
        m_out << (m_count ? "\n  ]" : "]") << (m_last ? "\n" : ",\n");
    }
    int64_t count() const { return m_count; }

private:
    std::ostream& m_out;
    bool m_last;
    int64_t m_count = 0;
};

Result<void> writeStore(std::ostream& out, storage::SqliteDatabase& database, Store store, const char* key, bool last)
{
    ListWriter list(out, key, last);
    auto visited = storage::visitRecords(database, store, [&list](Json record) -> Result<void> {
        list.add(record);
        return {};
    });
    if (visited.has_error())
        return visited.error();
    list.close();
    return {};
}

Result<WorkspaceExportCounts> writeExport(std::ostream& out, storage::StorageService& reader,
                                          const std::filesystem::path& filesFolder, int64_t exportedAt,
                                          const std::string& exportId)
{
    storage::SqliteDatabase& database = reader.database();
    WorkspaceExportCounts counts;
    out << "{\n  \"version\": " << Json(WORKSPACE_EXPORT_VERSION).dump() << ",\n  \"exportedAt\": " << exportedAt
        << ",\n  \"exportId\": " << Json(exportId).dump() << ",\n";

    std::vector<std::string> runIds;
    ListWriter runs(out, "runs", false);
    auto visited = storage::visitRecords(database, Store::Runs, [&](Json record) -> Result<void> {
        if (auto id = textField(record, "id"))
            runIds.push_back(*id);
        runs.add(record);
        return {};
    });
    if (visited.has_error())
        return visited.error();
    runs.close();
    counts.runs = runs.count();

    ListWriter artifacts(out, "artifacts", false);
    std::vector<std::string> fileIds;
    for (const std::string& runId : runIds) {
        auto listed = storage::visitArtifactsOfRun(database, runId, [&artifacts, &fileIds](Json record) -> Result<void> {
            for (auto& id : tools::generatedFileIdsIn(textField(record, "content").value_or("")))
                if (std::find(fileIds.begin(), fileIds.end(), id) == fileIds.end())
                    fileIds.push_back(std::move(id));
            artifacts.add(record);
            return {};
        });
        if (listed.has_error())
            return listed.error();
    }
    artifacts.close();
    counts.artifacts = artifacts.count();

    for (auto [store, key] : {std::pair{Store::ZorneSchedules, "schedules"}, std::pair{Store::Missions, "missions"},
                              std::pair{Store::Memories, "memories"}})
        if (auto written = writeStore(out, database, store, key, false); written.has_error())
            return written.error();
    // The chunked-run history comes newest first.
    auto markovian = reader.getMarkovianRuns();
    if (markovian.has_error())
        return markovian.error();
    ListWriter history(out, "markovianHistory", false);
    for (const Json& run : *markovian)
        history.add(run);
    history.close();
    if (auto written = writeStore(out, database, Store::HmemAudit, "auditLog", false); written.has_error())
        return written.error();
    if (auto written = writeStore(out, database, Store::HmemConflicts, "conflicts", false); written.has_error())
        return written.error();
    // The produced files the artifacts link, each once.
    ListWriter files(out, "files", true);
    for (const std::string& id : fileIds)
        if (auto entry = exportedFile(filesFolder, id))
            files.add(*entry);
    files.close();
    out << "}";
    return counts;
}

} // namespace

std::string workspaceExportFileName(int64_t nowMillis)
{
    std::time_t seconds = static_cast<std::time_t>(nowMillis / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "zornes-export-%Y-%m-%d-%H-%M-%S.json", &parts);
    return buffer;
}

Result<WorkspaceExportCounts> exportWorkspace(const std::filesystem::path& dataDirectory,
                                              const std::filesystem::path& target, int64_t exportedAt,
                                              const std::string& exportId)
{
    // A second connection of its own; it only reads (a read-only open would be reported as an unwritable file).
    storage::StorageService reader(dataDirectory);
    if (reader.failure())
        return *reader.failure();
    // One read transaction: the runs, their artifacts and the rest are one picture.
    if (auto begun = reader.database().exec("BEGIN"); begun.has_error())
        return begun.error();
    CloexecFile out(target, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out)
        return makeError("export_failed", "cannot write " + target.string());
    auto counts = writeExport(out, reader, dataDirectory / tools::GENERATED_FILES_FOLDER, exportedAt, exportId);
    out.close();
    if (auto ended = reader.database().exec("COMMIT"); ended.has_error())
        log::warn("[export]", "ending the read transaction failed: {}", ended.error().message);
    if (counts.has_value() && !out)
        counts = makeError("export_failed", "writing " + target.string() + " failed");
    if (counts.has_error()) {
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    }
    return counts;
}

std::string exportNotice(const WorkspaceExportCounts& counts)
{
    return "Exported " + plural(counts.runs, "run") + " and " + plural(counts.artifacts, "artifact") + ".";
}

} // namespace zornes::runs
