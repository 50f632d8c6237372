#pragma once
// An analysed import made ready to write once the person answered its
// questions: declined answers refused, copies given to ids that became local
// since the analysis, the schedules settled, and the notice and warnings the
// page shows afterwards. Pure; any thread.

#include "core/runs/workspace/workspace_import.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// The person's answers to the questions.
struct ImportAnswers {
    bool importAgain = false;
    bool asCopies = false;
    bool importSchedules = false;
    bool enableSchedules = false;
};

struct ImportOutcome {
    std::string notice;
    std::optional<std::string> firstRunId;
    std::vector<std::string> warnings;
};

/// An analysed import the person agreed to, ready to be written.
struct PreparedImport {
    /// The skeletons of the records to write, their ids and references final.
    Json archive;
    std::filesystem::path file;
    std::map<std::string, std::vector<ScannedRecord>> records;
    std::vector<ScannedRecord> files;
    std::optional<std::string> exportId;
    ImportOutcome outcome;
};

/// Checks the answers (refused, nothing to write, when one declines), gives copies to what collides with
/// ids that became local since the analysis, settles the schedules and words the notice.
Result<PreparedImport> prepareWorkspaceImport(ImportAnalysis analysis, const ImportAnswers& answers,
                                              const LocalIds& local, const std::string& fallbackTag);

} // namespace zornes::runs
