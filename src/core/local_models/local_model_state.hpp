#pragma once
// What the attached page's engine holds and can load now, as the page last
// reported it ("localModels.state"), and the model registry's view of the
// in-page models built on it: a local model is available while it is
// resident or loadable without a download, and usable for a run's task only
// while resident. A report belongs to the page that sent it: once that page
// stops answering "localEngine" or another page attaches, nothing is resident
// or loadable until the new page reports. Installs its reports into the
// registry while it lives. Core thread only.

#include "core/gateway/registry/model_registry.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zornes::local_models {

class LocalEngineClient;

struct LocalEngineReport {
    std::optional<std::string> residentModelId;
    /// Ids the engine can make resident now without a download.
    std::set<std::string> loadable;
    /// Ids the engine has records for on this machine: the registry's allow-list. Nothing: not told.
    std::optional<std::set<std::string>> records;
};

class LocalModelState {
public:
    LocalModelState(const LocalEngineClient& engine, gateway::ModelRegistry& registry);
    /// Takes its reports out of the registry.
    ~LocalModelState();

    LocalModelState(const LocalModelState&) = delete;
    LocalModelState& operator=(const LocalModelState&) = delete;

    /// The page's report; its records, when given, become the registry's allow-list.
    void report(LocalEngineReport report);

    /// The resident model of the page that answers now, or nothing.
    std::optional<std::string> residentModelId() const;
    bool isResident(std::string_view modelId) const;
    /// Resident or loadable now.
    bool isAvailable(std::string_view modelId) const;

private:
    /// The report, when it is the answering page's.
    const LocalEngineReport* current() const;

    const LocalEngineClient& m_engine;
    gateway::ModelRegistry& m_registry;
    LocalEngineReport m_report;
    /// The page attachment the report came from.
    std::optional<uint64_t> m_reportedBy;
};

} // namespace zornes::local_models
