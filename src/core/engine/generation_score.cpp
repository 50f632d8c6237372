#include "core/engine/generation_score.hpp"

#include "core/engine/run_types.hpp"
#include "core/foundation/json_fields.hpp"

namespace zornes::engine {

bool isGateableVerdict(const std::string& taskId, const Json& verdict)
{
    if (taskId == reserved::MERGE_KEY || taskId == reserved::MERGE_TASK_ID || !verdict.is_object())
        return false;
    if (textOr(verdict, "kind") != "findings")
        return true;
    return textOr(verdict, "status") != "skip" && textOr(objectAt(verdict, "evidence"), "label") == "evidence-verified";
}

double generationScore(const std::vector<std::pair<std::string, Json>>& verdictsByTask)
{
    int64_t pass = 0;
    int64_t fail = 0;
    for (const auto& [taskId, verdict] : verdictsByTask) {
        if (!isGateableVerdict(taskId, verdict))
            continue;
        const std::string status = textOr(verdict, "status");
        pass += status == "pass";
        fail += status == "fail";
    }
    if (pass + fail == 0)
        return 0.5;
    return static_cast<double>(pass) / static_cast<double>(pass + fail);
}

bool improvedOver(double current, double previous, double margin)
{
    return current - previous > margin;
}

} // namespace zornes::engine
