/*
 * Answers the page's calls for exporting and importing workspaces and runs, handing the slow file
 * work to the worker and turning results into JSON or a CoreError. Importing an archive takes two
 * calls: importAnalyze leaves its analysis in a PendingImport, and importApply takes it from there
 * if the file is unchanged, or else analyses the file anew. The dependencies and the pending
 * import are held in shared pointers that the handlers pass on by value, so they stay alive while
 * a coroutine is suspended.
 */
#include "core/runs/workspace/workspace_methods.hpp"

#include "core/foundation/method_params.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/runs/workspace/file_imports.hpp"
#include "core/runs/workspace/run_report.hpp"
#include "core/runs/workspace/run_zip.hpp"
#include "core/runs/workspace/workspace_export.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"
#include "core/tools/generated_file_store.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

/// How long an analysed archive waits for its apply call before it is let go.
constexpr auto PENDING_IMPORT_KEPT = std::chrono::minutes(10);

constexpr const char* IN_FLIGHT_TEXT =
    "A run is executing — imports are disabled until it finishes (a live checkpoint could collide with the import).";

// A path given by the page is used only after `admit` has accepted it for the wanted direction,
// reading or writing. An empty path from it means no, and becomes a "forbidden" error that names
// the dialog to use first.
std::filesystem::path grantedPath(const WorkspaceMethodDeps& deps, const Json& params, bool write)
{
    std::string given = core::requireText(params, "path");
    std::filesystem::path path = deps.files.admit(given, write);
    if (path.empty())
        throw CoreError("forbidden", write ? "Choose where to save the file with the save dialog first."
                                           : "Choose the file to import with the open dialog first.");
    return path;
}


// A run and its artifacts as plain values in memory, so that a zip can be written from them on the
// worker without the storage service.
struct StoredRun {
    RunRecord run;
    std::vector<ArtifactRecord> artifacts;
};

StoredRun storedRun(storage::StorageService& storage, const std::string& runId)
{
    StoredRun out{requireRunRecord(storage, runId), {}};
    for (const Json& artifact : valueOrThrow(storage.getArtifactsByRun(runId)))
        out.artifacts.push_back(artifactRecordFromJson(artifact));
    return out;
}

// The current time in milliseconds written in base 36, so a time of 36 gives "10". A negative time
// is raised to 0 first, because the cast would turn it into a huge unsigned number.
std::string fallbackTag(const Sources& sources)
{
    return toBase36(static_cast<uint64_t>(std::max<int64_t>(0, sources.nowMillis())));
}

asio::awaitable<Json> exportWorkspaceMethod(std::shared_ptr<WorkspaceMethodDeps> deps, Json params)
{
    std::filesystem::path target = grantedPath(*deps, params, true);
    std::filesystem::path dataDirectory = deps->storage.databasePath().parent_path();
    const int64_t exportedAt = deps->sources.nowMillis();
    const std::string exportId = randomUuid(deps->sources);
    // The task copies the two paths, the time and the id, and nothing else, so it touches neither
    // `deps` nor the storage service; exportWorkspace finds the database through the data
    // directory.
    auto exporting = deps->worker.run(
        [=] { return exportWorkspace(dataDirectory, target, exportedAt, exportId); });
    auto counts = co_await std::move(exporting);
    if (counts.has_error())
        throw CoreError("export_failed", "Export failed: " + (counts.error().message.empty()
                                                                  ? std::string("storage error")
                                                                  : counts.error().message));
    co_return Json{{"runs", counts->runs}, {"artifacts", counts->artifacts}, {"notice", exportNotice(*counts)}};
}

/// Which file an analysis was made of: its path, size and last change.
struct AnalysedFile {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    // All three fields have to match, so the same path with another size or another time of change
    // counts as a different file.
    bool operator==(const AnalysedFile&) const = default;
};

// Both queries report through the same error code, and the time is asked for only once the size is
// known. Either failure gives nothing, which compares unequal to any kept file, so analysisToApply
// then makes a new analysis.
std::optional<AnalysedFile> analysedFile(const std::filesystem::path& path)
{
    std::error_code error;
    AnalysedFile file{path, std::filesystem::file_size(path, error), {}};
    if (!error)
        file.changed = std::filesystem::last_write_time(path, error);
    return error ? std::nullopt : std::optional(file);
}

/// The analysed archive whose questions the page is asking; one at a time.
struct PendingImport {
    // Null while no archive is waiting. The pointer also serves as the identity of an analysis:
    // the expiry handler compares it to learn whether its own analysis is still the pending one.
    std::shared_ptr<ImportAnalysis> analysis;
    // Describes the file behind `analysis`, and has a meaning only while that is set.
    AnalysedFile file;
    /// Made on the core thread at the first analysis.
    std::optional<asio::steady_timer> expiry;
};

/// Reads, cleans and analyses the archive; a run in flight refuses the import before and after.
asio::awaitable<ImportAnalysis> analyse(std::shared_ptr<WorkspaceMethodDeps> deps, std::filesystem::path file)
{
    // An unset runInFlight counts as no run in flight.
    if (deps->runInFlight && deps->runInFlight())
        throw CoreError("import_refused", IN_FLIGHT_TEXT);
    auto analysing = analyzeWorkspaceFile(file, deps->storage, deps->kv, fallbackTag(deps->sources), deps->worker);
    auto analysis = co_await std::move(analysing);
    // A run may have started during the await. This refusal comes before the result is unpacked,
    // so it wins over an error from the analysis itself.
    if (deps->runInFlight && deps->runInFlight())
        throw CoreError("import_refused", IN_FLIGHT_TEXT);
    co_return valueOrThrow(std::move(analysis));
}

asio::awaitable<Json> importAnalyzeMethod(std::shared_ptr<WorkspaceMethodDeps> deps,
                                          std::shared_ptr<PendingImport> pending, Json params)
{
    std::filesystem::path file = grantedPath(*deps, params, false);
    // The older analysis is dropped before the new one starts, so if this call throws, a following
    // apply finds nothing left over from another file.
    pending->analysis.reset();
    auto analysing = analyse(deps, file);
    ImportAnalysis analysis = co_await std::move(analysing);
    // The answer is built now because the analysis is moved into `pending` below.
    Json told = toJson(analysis);
    // Kept for the apply call that follows the questions, unless the file changes meanwhile.
    if (auto analysed = analysedFile(file)) {
        pending->file = *analysed;
        pending->analysis = std::make_shared<ImportAnalysis>(std::move(analysis));
        // The timer needs the coroutine's executor, which can only be asked for from inside one,
        // so it is made on first use and then set anew for later analyses.
        if (!pending->expiry) {
            auto executor = co_await asio::this_coro::executor;
            pending->expiry.emplace(executor);
        }
        // Setting a new expiry cancels the wait of an earlier analysis: with one at minute 0 and
        // another at minute 9, only the second wait remains, and it ends at minute 19.
        pending->expiry->expires_after(PENDING_IMPORT_KEPT);
        // A handler that was already queued can't be cancelled any more and still arrives without
        // an error. It therefore clears the pending analysis only when that is the one it was
        // started for, not a newer one.
        pending->expiry->async_wait([pending, kept = pending->analysis](boost::system::error_code error) {
            if (!error && pending->analysis == kept)
                pending->analysis.reset();
        });
    }
    co_return told;
}

/// The analysis the questions were asked about, when it is of this very file; else a new one.
asio::awaitable<ImportAnalysis> analysisToApply(std::shared_ptr<WorkspaceMethodDeps> deps,
                                                std::shared_ptr<PendingImport> pending, std::filesystem::path file)
{
    // Taken out before the first await, so one analysis serves one import: a second apply call
    // arriving meanwhile finds nothing pending and makes its own.
    std::shared_ptr<ImportAnalysis> kept = std::move(pending->analysis);
    pending->analysis.reset();
    // The waiting handler holds its own pointer to the analysis; cancelling lets it go soon
    // instead of after the full ten minutes.
    if (pending->expiry)
        pending->expiry->cancel();
    if (kept && analysedFile(file) == pending->file) {
        // A kept analysis bypasses `analyse` and its checks, so the check for a run in flight is
        // made here.
        if (deps->runInFlight && deps->runInFlight())
            throw CoreError("import_refused", IN_FLIGHT_TEXT);
        co_return std::move(*kept);
    }
    auto analysing = analyse(deps, file);
    ImportAnalysis analysis = co_await std::move(analysing);
    co_return analysis;
}

asio::awaitable<Json> importApplyMethod(std::shared_ptr<WorkspaceMethodDeps> deps,
                                        std::shared_ptr<PendingImport> pending, Json params)
{
    std::filesystem::path file = grantedPath(*deps, params, false);
    Json given = core::optionalObject(params, "answers").value_or(Json::object());
    ImportAnswers answers;
    // An answer that is left out reads as false, so an empty `answers` object agrees to nothing.
    answers.importAgain = core::optionalFlag(given, "importAgain", "answers").value_or(false);
    answers.asCopies = core::optionalFlag(given, "asCopies", "answers").value_or(false);
    answers.importSchedules = core::optionalFlag(given, "importSchedules", "answers").value_or(false);
    answers.enableSchedules = core::optionalFlag(given, "enableSchedules", "answers").value_or(false);
    auto choosing = analysisToApply(deps, pending, file);
    ImportAnalysis analysis = co_await std::move(choosing);
    // The tag is taken from the time of this call, not from that of the analysis.
    auto applying = applyWorkspaceImport(std::move(analysis), answers, deps->storage, deps->kv,
                                         fallbackTag(deps->sources), deps->worker);
    auto applied = co_await std::move(applying);
    ImportOutcome outcome = valueOrThrow(std::move(applied));
    Json warnings = Json::array();
    for (const auto& warning : outcome.warnings)
        warnings.push_back(warning);
    co_return Json{{"notice", outcome.notice},
                   {"firstRunId", outcome.firstRunId ? Json(*outcome.firstRunId) : Json(nullptr)},
                   {"warnings", std::move(warnings)}};
}

std::string lowerCased(std::string text)
{
    // Each byte passes through unsigned char because std::tolower is undefined for negative
    // values, which the bytes of a non-ASCII name can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The format follows from the ending of `name`, or of the path's own file name when none is given,
// whatever the case: "Notes.MD" is compared as "notes.md" and goes to the Markdown import. The
// name is passed on with its case unchanged.
asio::awaitable<Json> importFileMethod(std::shared_ptr<WorkspaceMethodDeps> deps, Json params)
{
    std::filesystem::path file = grantedPath(*deps, params, false);
    std::string name = core::optionalText(params, "name").value_or(file.filename().string());
    std::string lowered = lowerCased(name);
    // The length is tested first, since for a name shorter than the ending, such as "a" against
    // ".zip", the unsigned subtraction would wrap round.
    auto endsWith = [&lowered](std::string_view tail) {
        return lowered.size() >= tail.size() && lowered.compare(lowered.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (!endsWith(".zip") && !endsWith(".md"))
        throw CoreError("import_refused",
                        "Unsupported file format — import a .json export, a .zip of files, or a .md document.");
    // Only the two endings get this far, so whatever is not a zip is Markdown.
    auto importing = endsWith(".zip") ? importZipFile(file, name, deps->storage, deps->sources, deps->worker)
                                      : importMarkdownFile(file, name, deps->storage, deps->sources, deps->worker);
    auto outcome = co_await std::move(importing);
    FileImportOutcome done = valueOrThrow(std::move(outcome));
    co_return Json{{"runId", done.runId}, {"notice", done.notice}};
}

asio::awaitable<Json> exportZipMethod(std::shared_ptr<WorkspaceMethodDeps> deps, Json params)
{
    StoredRun stored = storedRun(deps->storage, core::requireText(params, "runId"));
    // Tested before the target path, so a run with nothing to export gets its notice without a
    // path being needed.
    if (stored.artifacts.empty())
        co_return Json{{"notice", "This run has no stored artifacts to export."}, {"written", false}};
    std::filesystem::path target = grantedPath(*deps, params, true);
    // Shared because the task reads the run while the artifact count is still needed for the
    // notice after the write.
    auto shared = std::make_shared<StoredRun>(std::move(stored));
    const std::filesystem::path filesFolder = deps->storage.databasePath().parent_path() / tools::GENERATED_FILES_FOLDER;
    auto writing = deps->worker.run(
        [target, shared, filesFolder] { return writeRunZip(target, shared->run, shared->artifacts, filesFolder); });
    auto written = co_await std::move(writing);
    if (written.has_error())
        throw CoreError("export_failed", "Run export failed: " + (written.error().message.empty()
                                                                      ? std::string("unknown error")
                                                                      : written.error().message));
    co_return Json{{"notice", runZipNotice(shared->artifacts.size())}, {"written", true}};
}

} // namespace

// The two archive import handlers capture the same `pending`, so there is one waiting archive for
// the whole registry, and a later analysis replaces it.
void installWorkspaceMethods(core::MethodRegistry& methods, WorkspaceMethodDeps given)
{
    auto deps = std::make_shared<WorkspaceMethodDeps>(std::move(given));
    auto pending = std::make_shared<PendingImport>();
    // This lambda is itself a coroutine, so `deps` lives in the closure and not in the coroutine's
    // frame: the registered closure has to outlive the call. The handlers that forward to a named
    // function pass it a copy instead.
    methods.add("workspace.exportFileName", [deps](Json) -> asio::awaitable<Json> {
        co_return Json{{"fileName", workspaceExportFileName(deps->sources.nowMillis())}};
    });
    methods.add("workspace.export", [deps](Json params) { return exportWorkspaceMethod(deps, std::move(params)); });
    methods.add("workspace.importAnalyze", [deps, pending](Json params) {
        return importAnalyzeMethod(deps, pending, std::move(params));
    });
    methods.add("workspace.importApply", [deps, pending](Json params) {
        return importApplyMethod(deps, pending, std::move(params));
    });
    methods.add("workspace.importFile", [deps](Json params) { return importFileMethod(deps, std::move(params)); });
    methods.add("runs.exportZipName", [deps](Json params) -> asio::awaitable<Json> {
        StoredRun stored = storedRun(deps->storage, core::requireText(params, "runId"));
        // The artifact count goes along with the name, so the page can tell an empty run before it
        // asks for a target.
        co_return Json{{"fileName", runZipFileName(stored.run)}, {"artifacts", stored.artifacts.size()}};
    });
    methods.add("runs.exportZip", [deps](Json params) { return exportZipMethod(deps, std::move(params)); });
    // The report is returned as text and built right in the handler, so it needs neither a granted
    // path nor the worker.
    methods.add("runs.report", [deps](Json params) -> asio::awaitable<Json> {
        StoredRun stored = storedRun(deps->storage, core::requireText(params, "runId"));
        co_return Json{{"text", buildRunReport(stored.run, stored.artifacts)}};
    });
}

} // namespace zornes::runs
