#pragma once
// Per-model totals of calls, tokens and dollars, kept in the order models
// were first charged (so JSON output keeps that order). Plain value; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::gateway {

struct ModelSpend {
    int64_t calls = 0;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    double costUsd = 0;
    bool operator==(const ModelSpend&) const = default;
};

class ModelSpendMap {
public:
    /// Adds one call to the model's entry ("unknown" for an empty id).
    void add(std::string_view modelId, int64_t inputTokens, int64_t outputTokens, double costUsd)
    {
        std::string key = modelId.empty() ? std::string("unknown") : std::string(modelId);
        ModelSpend* entry = nullptr;
        for (auto& [id, spend] : m_entries) {
            if (id == key)
                entry = &spend;
        }
        if (!entry)
            entry = &m_entries.emplace_back(key, ModelSpend{}).second;
        entry->calls += 1;
        entry->inputTokens += inputTokens;
        entry->outputTokens += outputTokens;
        entry->costUsd += costUsd;
    }

    const std::vector<std::pair<std::string, ModelSpend>>& entries() const { return m_entries; }

    const ModelSpend* find(std::string_view modelId) const
    {
        for (const auto& [id, spend] : m_entries) {
            if (id == modelId)
                return &spend;
        }
        return nullptr;
    }

    Json toJson() const
    {
        Json out = Json::object();
        for (const auto& [id, spend] : m_entries) {
            out[id] = Json{{"calls", spend.calls},
                           {"inputTokens", spend.inputTokens},
                           {"outputTokens", spend.outputTokens},
                           {"costUsd", spend.costUsd}};
        }
        return out;
    }

    bool operator==(const ModelSpendMap&) const = default;

private:
    std::vector<std::pair<std::string, ModelSpend>> m_entries;
};

} // namespace zornes::gateway
