#include "core/services/core_services.hpp"

#include "core/planning/planning_methods.hpp"

namespace zornes {

class CoreServices {
public:
    explicit CoreServices(std::filesystem::path dataDir) : m_dataDir(std::move(dataDir)) {}

    const std::filesystem::path& dataDir() const { return m_dataDir; }

private:
    std::filesystem::path m_dataDir;
};

std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir)
{
    planning::installPlanningMethods(core.methods(), core.sources());
    return std::make_unique<CoreServices>(dataDir);
}

CoreBootValues readBootValues(CoreServices&)
{
    return {};
}

} // namespace zornes
