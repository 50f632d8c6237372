#pragma once
// Builds the core's services over one data folder and registers their methods
// and events on the core runtime. Call on the starting thread before
// CoreRuntime::start(); afterwards the services live on the core thread and
// are reached only through it. The returned object owns them.

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/key_value_store.hpp"

#include <filesystem>
#include <memory>

namespace zornes {
class CoreServices;
}

// CoreServices is complete only in core_services.cpp, so it is deleted there;
// callers can then hold the returned pointer without seeing the type.
template <>
struct std::default_delete<zornes::CoreServices> {
    void operator()(zornes::CoreServices* services) const;
};

namespace zornes {

/// Opens storage in `dataDir` and installs every subsystem's core methods.
std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir);

/// What the services give the shell before the page loads.
struct CoreBootValues {
    /// The stored `app-theme` ("dark" or "light"), or empty when none was chosen.
    std::string theme;
};

/// The key-value settings of the services' database. Core thread only.
KeyValueStore& coreSettings(CoreServices& services);

/// Reads the values the shell injects into a page before its first paint. Core thread.
CoreBootValues readBootValues(CoreServices& services);

} // namespace zornes
