#include "core/runs/run_list_summary.hpp"

#include "core/foundation/json_fields.hpp"

#include <algorithm>

namespace zornes::runs {

Json runListSummary(const RunRecord& record)
{
    const auto failed = std::count_if(record.tasks.begin(), record.tasks.end(),
                                      [](const RunTaskEntry& task) { return task.status == "failed"; });
    Json summary{{"id", record.id},
                 {"name", record.name},
                 {"prompt", record.prompt},
                 {"status", record.status},
                 {"createdAt", record.createdAt},
                 {"updatedAt", record.updatedAt},
                 {"spentUsd", numberField(record.cost, "costUsd").value_or(0.0)},
                 {"failedTasks", failed}};
    if (record.scheduled_from_id)
        summary["scheduled_from_id"] = *record.scheduled_from_id;
    return summary;
}

} // namespace zornes::runs
