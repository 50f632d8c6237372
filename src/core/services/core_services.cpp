#include "core/services/core_services.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_methods.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/planning/planning_methods.hpp"
#include "core/runs/run_history_methods.hpp"

namespace zornes {

namespace {
constexpr const char* THEME_KEY = "app-theme";
}

class CoreServices {
public:
    explicit CoreServices(const std::filesystem::path& dataDir) : m_storage(dataDir), m_settings(m_storage.database())
    {
        if (m_storage.failure())
            log::error("[storageService]", "{}", m_storage.failure()->message);
    }

    storage::StorageService& storage() { return m_storage; }
    KeyValueStore& settings() { return m_settings; }

private:
    storage::StorageService m_storage;
    storage::SqliteKeyValueStore m_settings;
};

std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir)
{
    auto services = std::make_unique<CoreServices>(dataDir);
    storage::installStorageMethods(core.methods(), services->storage(), services->settings());
    planning::installPlanningMethods(core.methods(), core.sources(), services->storage(), services->settings());
    runs::installRunHistoryMethods(core.methods(), services->storage());
    return services;
}

KeyValueStore& coreSettings(CoreServices& services)
{
    return services.settings();
}

CoreBootValues readBootValues(CoreServices& services)
{
    CoreBootValues values;
    auto theme = services.settings().get(THEME_KEY);
    if (theme && (*theme == "dark" || *theme == "light"))
        values.theme = *theme;
    return values;
}

} // namespace zornes

void std::default_delete<zornes::CoreServices>::operator()(zornes::CoreServices* services) const
{
    delete services;
}
