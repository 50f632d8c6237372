#pragma once
// "updates.*": the update checker's state and the user's actions on it, and
// the event "updates.changed" after every change. The service owns its HTTP
// client and checker; create it on the starting thread before the core runs,
// and keep it alive while the core runs. Core thread afterwards.

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/net/http_client.hpp"
#include "core/updates/update_checker.hpp"

#include <memory>

namespace zornes::updates {

inline constexpr std::string_view UPDATES_CHANGED_EVENT = "updates.changed";

class UpdateService {
public:
    UpdateService(core::CoreRuntime& core, KeyValueStore& kv, UpdateFeed builtIn, std::string currentVersion,
                  std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

    UpdateChecker& checker() { return m_checker; }
    /// What the page shows: the state, whether to offer it, the host's name and the signing mode.
    Json view();

private:
    net::HttpClient m_http;
    UpdateChecker m_checker;
};

/// Builds the service and registers its methods on `core`.
std::unique_ptr<UpdateService> installUpdateMethods(core::CoreRuntime& core, KeyValueStore& kv, UpdateFeed builtIn,
                                                    std::string currentVersion,
                                                    std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

} // namespace zornes::updates
