#include "core/runs/workspace/import_preparation.hpp"

#include "core/foundation/count_text.hpp"
#include "core/foundation/json_fields.hpp"

namespace zornes::runs {

Result<PreparedImport> prepareWorkspaceImport(ImportAnalysis analysis, const ImportAnswers& answers,
                                              const LocalIds& local, const std::string& fallbackTag)
{
    if (analysis.alreadyImported && !answers.importAgain)
        return makeError("import_declined", "The archive was not imported again.");
    // Ids that became local since the analysis get copies too, through the ids the analysis gave.
    ImportCollisions late = detectImportCollisions(analysis.clean.archive, local, fallbackTag);
    const int64_t collisions = analysis.collisions.collisions + late.collisions;
    if (collisions > 0 && !answers.asCopies)
        return makeError("import_declined", "The import was cancelled; nothing was changed.");
    PreparedImport prepared;
    prepared.archive = applyImportRemap(std::move(analysis.clean.archive), late.remap, local);
    prepared.file = std::move(analysis.clean.file);
    prepared.records = std::move(analysis.clean.records);
    prepared.files = std::move(analysis.clean.files);
    prepared.exportId = analysis.exportId;
    std::vector<std::string> warnings = importWarnings(prepared.archive, local, analysis.clean);
    settleImportedSchedules(prepared.archive, local, answers.importSchedules, answers.enableSchedules);

    const Json& archive = prepared.archive;
    const Json& runs = listAt(archive, "runs");
    std::vector<std::string> parts;
    parts.push_back("Imported " + plural(static_cast<int64_t>(runs.size()), "run") + ", " +
                    plural(static_cast<int64_t>(listAt(archive, "artifacts").size()), "artifact"));
    if (auto memories = listAt(archive, "memories").size())
        parts.push_back(std::to_string(memories) + " memories");
    if (auto missions = listAt(archive, "missions").size())
        parts.push_back(std::to_string(missions) + " missions");
    if (collisions > 0)
        parts.push_back(std::to_string(collisions) + " imported as copies");
    if (analysis.clean.malformed > 0)
        parts.push_back(std::to_string(analysis.clean.malformed) + " malformed skipped");
    if (!warnings.empty())
        parts.push_back(plural(static_cast<int64_t>(warnings.size()), "warning") + " (see console)");
    ImportOutcome& outcome = prepared.outcome;
    for (size_t i = 0; i < parts.size(); ++i)
        outcome.notice += (i ? " · " : "") + parts[i];
    outcome.notice += ".";
    if (!runs.empty())
        outcome.firstRunId = textField(runs.front(), "id");
    outcome.warnings = std::move(warnings);
    return prepared;
}

} // namespace zornes::runs
