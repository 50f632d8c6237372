/*
 * Turns an archive file into skeletons and file positions, or into one refusal whose message can
 * be shown as it is. `readCleanArchive` checks the size, then runs `scanArchive` with a visitor of
 * `ArchiveRecordCleaner`, which filters elements into the `CleanArchive` as they arrive. The
 * checks on lists, version and yield follow the scan, because the head and the counts are complete
 * only then. On a refusal the partly filled result is dropped. Skeletons and record positions are
 * kept in step by index.
 */
#include "core/runs/workspace/clean_archive.hpp"

#include "core/foundation/count_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/runs/workspace/archive_skeleton.hpp"
#include "core/runs/workspace/workspace_files.hpp"
#include "core/schedules/schedule_checks.hpp"

#include <cstdio>
#include <optional>

namespace zornes::runs {

namespace {

constexpr const char* JSON_FAILURE = "Couldn't import this JSON file: ";
/// The newest export format this build reads, as {major, minor}.
constexpr std::pair<int, int> NEWEST_FORMAT{1, 2};

// Gives the refusals below one code, so callers tell them apart by message alone.
Error refusal(std::string text)
{
    return makeError("import_refused", std::move(text));
}

bool hasText(const Json& record, const char* key)
{
    const Json* value = fieldOf(record, key);
    return value && value->is_string() && !value->get<std::string>().empty();
}

/// A field that, when present, holds a value of the expected JSON type.
bool optionalOfType(const Json& record, const char* key, Json::value_t type)
{
    // Null counts as absent. `number_float` stands for a number of any kind: a `createdAt` of
    // 1700000000000 parses as an unsigned integer, and comparing the exact type would reject it.
    const Json* value = fieldOf(record, key);
    if (!value || value->is_null())
        return true;
    if (type == Json::value_t::number_float)
        return value->is_number();
    return value->type() == type;
}

bool wellFormedRun(const Json& run)
{
    using T = Json::value_t;
    return optionalOfType(run, "name", T::string) && optionalOfType(run, "prompt", T::string) &&
           optionalOfType(run, "status", T::string) && optionalOfType(run, "tasks", T::array) &&
           optionalOfType(run, "createdAt", T::number_float) && optionalOfType(run, "updatedAt", T::number_float);
}

bool wellFormedArtifact(const Json& artifact)
{
    using T = Json::value_t;
    return optionalOfType(artifact, "name", T::string) && optionalOfType(artifact, "type", T::string) &&
           optionalOfType(artifact, "content", T::string) && optionalOfType(artifact, "metadata", T::object) &&
           optionalOfType(artifact, "createdAt", T::number_float);
}

/// An object with a non-empty text key, whose fields of a run or an artifact have their types when present.
bool wellFormedRecord(std::string_view list, const Json& record)
{
    // The key is required in every list, as records are kept and found again by it; the lists not
    // named below need nothing more.
    if (!record.is_object() || !hasText(record, archiveKeyField(list)))
        return false;
    if (list == "runs")
        return wellFormedRun(record);
    if (list == "artifacts")
        return wellFormedArtifact(record);
    return true;
}

/// {major, minor} of a version text, or nothing when it is not one.
std::optional<std::pair<int, int>> formatOf(const std::string& version)
{
    int major = 0, minor = 0;
    // A missing minor part stays 0, so "1" gives {1, 0}. Below 1 covers both a text without a
    // leading number and an empty one, for which `sscanf` returns EOF.
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) < 1)
        return std::nullopt;
    return std::pair{major, minor};
}

/// Cleans the records as the scan hands them over, keeping their skeletons and places.
class ArchiveRecordCleaner {
public:
    explicit ArchiveRecordCleaner(CleanArchive& clean) : m_clean(clean)
    {
        // Creates the lists up front, so each is present even when the file lacks it.
        for (const char* name : ARCHIVE_LISTS)
            m_clean.archive[name] = Json::array();
    }

    ArchiveVisitor visitor()
    {
        // The functions hold `this`, so the cleaner must outlive the visitor.
        return ArchiveVisitor{[this](const std::string& list) { restart(list); },
                              [this](const std::string& list, Json element, std::optional<RecordSpan> span) {
                                  keep(list, element, span);
                              }};
    }

    int64_t malformed() const { return m_malformedRuns + m_malformedArtifacts; }

private:
    // Runs when a list's key is read, before its value is known. It undoes everything an earlier
    // field of that name added, its counts and schedule problems included; otherwise a repeated
    // "runs" would mix two lists.
    void restart(const std::string& list)
    {
        if (list == "files") {
            m_clean.files.clear();
            return;
        }
        m_clean.archive[list] = Json::array();
        m_clean.records[list].clear();
        if (list == "schedules")
            m_clean.invalidSchedules.clear();
        if (auto* count = malformedCount(list))
            *count = 0;
    }

    void keep(const std::string& list, const Json& element, const std::optional<RecordSpan>& span)
    {
        if (list == "files") {
            // Entries that are no object or that `cleanArchiveFile` rejects are skipped and not
            // counted as malformed.
            if (auto file = span ? cleanArchiveFile(element) : std::nullopt)
                m_clean.files.push_back(ScannedRecord{file->id, *span});
            return;
        }
        // Without a span the element is no object and could not be read back. Such drops are
        // counted for runs and artifacts; in the other lists they leave no trace.
        if (!span || !wellFormedRecord(list, element)) {
            if (auto* count = malformedCount(list))
                ++*count;
            return;
        }
        // Checked after the shape, so the message has a `schedule_id` to name.
        if (list == "schedules")
            if (auto problem = schedules::scheduleRecordProblem(element)) {
                m_clean.invalidSchedules.push_back(textOr(element, "schedule_id") + ": " + *problem);
                return;
            }
        // The two appends belong together: the skeleton at an index describes the record at the
        // same index.
        m_clean.archive[list].push_back(skeletonOf(list, element));
        m_clean.records[list].push_back(ScannedRecord{textOr(element, archiveKeyField(list)), *span});
    }

    // Null for a list whose drops are not counted.
    int64_t* malformedCount(const std::string& list)
    {
        if (list == "runs")
            return &m_malformedRuns;
        if (list == "artifacts")
            return &m_malformedArtifacts;
        return nullptr;
    }

    CleanArchive& m_clean;
    int64_t m_malformedRuns = 0;
    int64_t m_malformedArtifacts = 0;
};

} // namespace

Result<CleanArchive> readCleanArchive(const std::filesystem::path& file)
{
    std::error_code error;
    // The overload with an error code reports a missing file as an error instead of throwing.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return refusal("Failed to read JSON file");
    if (size > MAX_IMPORT_BYTES)
        return refusal(std::string(JSON_FAILURE) + "the file is " + std::to_string(size / (1024 * 1024)) +
                       " MB, larger than the " + std::to_string(MAX_IMPORT_BYTES / (1024 * 1024)) +
                       " MB an import may be.");
    CleanArchive clean;
    clean.file = file;
    ArchiveRecordCleaner cleaner(clean);
    std::vector<std::string_view> lists(std::begin(ARCHIVE_LISTS), std::end(ARCHIVE_LISTS));
    // "files" is not one of `ARCHIVE_LISTS`, as its entries get no skeleton, but the scan would
    // skip the field if it were not named here.
    lists.push_back("files");
    auto head = scanArchive(file, lists, cleaner.visitor());
    // Tested ahead of the general case, so a file that cannot be opened reads the same as one
    // whose size cannot be taken and is not called malformed.
    if (head.has_error() && head.error().code == "unreadable")
        return refusal("Failed to read JSON file");
    if (head.has_error())
        return refusal(JSON_FAILURE + (head.error().message.empty() ? std::string("it appears to be malformed")
                                                                    : head.error().message));
    // An empty list is enough to pass: {"runs":[]} is accepted, while {"runs":{}} alone is
    // refused.
    if (!head->lists.contains("runs") && !head->lists.contains("artifacts"))
        return refusal("This JSON file has no \"runs\" or \"artifacts\" — is it a Zornes export?");
    if (head->version) {
        auto format = formatOf(*head->version);
        // Pairs compare major first, then minor as whole numbers: "1.10" gives {1, 10} and is
        // refused as newer than {1, 2}, though as a decimal it would be smaller. A version that is
        // no number passes.
        if (format && *format > NEWEST_FORMAT)
            return refusal(std::string(JSON_FAILURE) + "it was written in export format " + *head->version +
                           ", newer than this version reads (" + std::to_string(NEWEST_FORMAT.first) + "." +
                           std::to_string(NEWEST_FORMAT.second) + "). Update the app, then import it again.");
    }
    if (head->exportId && !head->exportId->empty())
        clean.archive["exportId"] = *head->exportId;
    // A field of a list's name whose value is not a list holds no records.
    for (const char* name : ARCHIVE_LISTS)
        if (!head->lists.contains(name)) {
            clean.archive[name] = Json::array();
            // Indexing creates a missing entry, so after this loop `records` has one for each of
            // the eight lists.
            clean.records[name].clear();
        }
    if (!head->lists.contains("files"))
        clean.files.clear();
    clean.malformed = cleaner.malformed();
    int64_t kept = 0;
    for (const char* name : ARCHIVE_LISTS)
        kept += static_cast<int64_t>(clean.archive[name].size());
    // Refused when there was something to read and none of it was kept: a lone run with an empty
    // id gives 0 kept and 1 malformed. An export with empty lists has 0 of both and passes, as
    // does one whose schedules were all left out as invalid.
    if (kept == 0 && clean.malformed > 0)
        return refusal(std::string(JSON_FAILURE) + "none of its " + plural(clean.malformed, "record") +
                       " is a run or artifact this version can read.");
    return clean;
}

const char* archiveKeyField(std::string_view list)
{
    return list == "schedules" ? "schedule_id" : "id";
}

// Applies the tests of `ArchiveRecordCleaner::keep` in the same order; the two must change
// together, or a record kept by the scan could be judged differently here.
bool importableRecord(std::string_view list, const Json& record)
{
    return wellFormedRecord(list, record) && (list != "schedules" || !schedules::scheduleRecordProblem(record));
}

} // namespace zornes::runs
