#include "core/chunked/markovian_run.hpp"

#include <algorithm>

namespace zornes::chunked {

Json MarkovianChunk::toJson() const
{
    return Json{{"id", id}, {"tokens", tokens}, {"carryover", carryover}, {"content", content}};
}

Json MarkovianRun::toJson() const
{
    Json list = Json::array();
    for (const auto& chunk : chunks)
        list.push_back(chunk.toJson());
    Json out{{"id", id},
             {"timestamp", timestamp},
             {"prompt", prompt},
             {"mode", mode},
             {"chunks", std::move(list)},
             {"totalTokensUsed", totalTokensUsed},
             {"totalTokensSaved", totalTokensSaved},
             {"efficiencyPercent", efficiencyPercent},
             {"durationMs", durationMs},
             {"completed", completed},
             {"modelId", modelId},
             {"configSnapshot", configSnapshot.toJson()}};
    if (reflection)
        out["reflection"] = *reflection;
    return out;
}

ChainSavings chainSavings(const std::vector<MarkovianChunk>& chunks, int64_t carryoverTokens)
{
    ChainSavings savings;
    for (const auto& chunk : chunks) {
        savings.used += chunk.tokens;
        savings.standard += savings.used;
    }
    savings.chunked = static_cast<int64_t>(chunks.size()) * carryoverTokens + savings.used;
    savings.saved = std::max<int64_t>(0, savings.standard - savings.chunked);
    savings.efficiencyPercent =
        savings.standard > 0 ? static_cast<double>(savings.saved) / static_cast<double>(savings.standard) * 100 : 0;
    return savings;
}

} // namespace zornes::chunked
