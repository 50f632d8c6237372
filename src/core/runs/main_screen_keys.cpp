#include "core/runs/main_screen_keys.hpp"

#include "core/foundation/json.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::runs {

std::vector<std::string> readPromptHistory(KeyValueStore& kv)
{
    const std::string key(keys::PROMPT_HISTORY);
    std::vector<std::string> history;
    auto stored = kv.get(key);
    if (!stored)
        return history;
    Json parsed = parseJsonOrDiscarded(*stored);
    if (!parsed.is_array()) {
        kv.remove(key);
        return history;
    }
    for (const auto& entry : parsed)
        if (entry.is_string())
            history.push_back(entry.get<std::string>());
    return history;
}

void rememberPrompt(KeyValueStore& kv, const std::string& prompt)
{
    std::vector<std::string> history = readPromptHistory(kv);
    history.erase(std::remove(history.begin(), history.end(), prompt), history.end());
    history.insert(history.begin(), prompt);
    if (history.size() > PROMPT_HISTORY_LIMIT)
        history.resize(PROMPT_HISTORY_LIMIT);
    if (!kv.set(std::string(keys::PROMPT_HISTORY), dumpJson(Json(history))))
        log::warn("[handleSend]", "the prompt history could not be saved");
}

} // namespace zornes::runs
