#include "core/foundation/storage/markovian_figures.hpp"

#include "core/foundation/storage/store_catalog.hpp"

#include <array>
#include <string>

namespace zornes::storage {

namespace {

/// What `storedRunFigures` reads of each run, in the order of its paths.
constexpr std::array<const char*, 5> FIGURE_FIELDS{"timestamp", "efficiencyPercent", "totalTokensSaved", "totalTokensUsed",
                                                   "completed"};

} // namespace

Result<std::vector<RunFigures>> storedRunFigures(SqliteDatabase& database, const Json& leavingOut)
{
    std::string paths;
    for (const char* field : FIGURE_FIELDS)
        paths += std::string(", '$.") + field + "'";
    // Each record is parsed inside the database three times: checked, its fields, its chunks counted.
    auto statement = database.prepare("SELECT json_extract(v" + paths + "), json_array_length(v, '$.chunks') FROM " +
                                      quotedTable(Store::MarkovianHistory) + " WHERE json_valid(v)" +
                                      (leavingOut.is_null() ? "" : " AND k IS NOT ?1") + " ORDER BY k");
    if (statement.has_error())
        return statement.error();
    if (!leavingOut.is_null())
        statement->bindKey(1, leavingOut);
    std::vector<RunFigures> figures;
    while (true) {
        auto row = statement->step();
        if (row.has_error())
            return row.error();
        if (!*row)
            break;
        // The values come as one list, a missing field as null, numbers in their stored text.
        const Json values = parseJsonOrDiscarded(statement->columnText(0));
        Json run = Json::object();
        for (std::size_t i = 0; i < FIGURE_FIELDS.size(); ++i)
            if (values.is_array() && i < values.size())
                run[FIGURE_FIELDS[i]] = values[i];
        RunFigures figure = runFigures(run);
        const std::string chunks = statement->columnText(1);
        figure.chunks = chunks.empty() ? 0 : std::stod(chunks);
        figures.push_back(figure);
    }
    return figures;
}

} // namespace zornes::storage
