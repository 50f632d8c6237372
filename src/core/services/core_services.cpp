#include "core/services/core_services.hpp"

namespace zornes {

class CoreServices {
public:
    explicit CoreServices(std::filesystem::path dataDir) : m_dataDir(std::move(dataDir)) {}

    const std::filesystem::path& dataDir() const { return m_dataDir; }

private:
    std::filesystem::path m_dataDir;
};

std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime&, const std::filesystem::path& dataDir)
{
    return std::make_unique<CoreServices>(dataDir);
}

CoreBootValues readBootValues(CoreServices&)
{
    return {};
}

} // namespace zornes
