// The page's report of its local engine, and the registry's view of it.
#include "core/local_models/local_model_state.hpp"

#include "core/local_models/local_engine_client.hpp"

namespace zornes::local_models {

// Keeps the page's latest report and answers the registry's questions from it. The constructor
// installs two callbacks that read this object; each goes through current(), which hides a report
// whose page is gone. The registry and the engine client are borrowed and must outlive this
// object.
LocalModelState::LocalModelState(const LocalEngineClient& engine, gateway::ModelRegistry& registry)
    : m_engine(engine), m_registry(registry)
{
    m_registry.setLocalModelReachability([this](std::string_view id) { return isAvailable(id); });
    m_registry.setLocalModelResidency([this](std::string_view id) { return isResident(id); });
}

LocalModelState::~LocalModelState()
{
    // The installed callbacks capture this and would dangle if they stayed behind.
    m_registry.setLocalModelReachability({});
    m_registry.setLocalModelResidency({});
}

void LocalModelState::report(LocalEngineReport report)
{
    // Read before the move below empties the report. Without records the earlier allow-list stays.
    if (report.records)
        m_registry.setLocalAllowList(*report.records);
    m_report = std::move(report);
    m_reportedBy = m_engine.pageGeneration();
}

const LocalEngineReport* LocalModelState::current() const
{
    // A report stored at attachment 2 is ignored once the count is 3, until the new page reports.
    if (!m_reportedBy || *m_reportedBy != m_engine.pageGeneration() || !m_engine.attached())
        return nullptr;
    return &m_report;
}

std::optional<std::string> LocalModelState::residentModelId() const
{
    const LocalEngineReport* report = current();
    return report ? report->residentModelId : std::nullopt;
}

bool LocalModelState::isResident(std::string_view modelId) const
{
    auto resident = residentModelId();
    return resident && *resident == modelId;
}

bool LocalModelState::isAvailable(std::string_view modelId) const
{
    const LocalEngineReport* report = current();
    return report && ((report->residentModelId && *report->residentModelId == modelId) ||
                      report->loadable.find(std::string(modelId)) != report->loadable.end());
}

} // namespace zornes::local_models
