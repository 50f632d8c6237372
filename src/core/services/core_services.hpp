#pragma once
// Builds the core's services over one data folder and registers their methods
// and events on the core runtime. Call on the starting thread before
// CoreRuntime::start(); afterwards the services live on the core thread and
// are reached only through it. The returned object owns them.

#include "core/foundation/core_runtime.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

#include <filesystem>
#include <memory>

namespace zornes {
class CoreServices;
namespace core {
class WorkerPool;
}
namespace engine {
class EngineHost;
}
namespace gateway {
class BudgetGuard;
class CostLedger;
class CredentialStore;
class ModelGateway;
class ModelRegistry;
} // namespace gateway
namespace storage {
class StorageService;
} // namespace storage
namespace schedules {
class Scheduler;
} // namespace schedules
namespace missions {
class MissionService;
} // namespace missions
namespace planning {
struct GenerateForModeServices;
} // namespace planning
namespace runs {
class GrantedFiles;
class RunLifecycle;
} // namespace runs
namespace tools::code {
class CodeRuntimes;
class JavaScriptSandbox;
} // namespace tools::code
namespace tools::web {
class WebRetrievalService;
} // namespace tools::web
namespace tools {
class HtmlPdfRenderer;
class HtmlPdfRendererSlot;
} // namespace tools
namespace fitness {
class HtmlRenderHost;
} // namespace fitness
} // namespace zornes

// CoreServices is complete only in core_services.cpp, so it is deleted there;
// callers can then hold the returned pointer without seeing the type.
template <>
struct std::default_delete<zornes::CoreServices> {
    void operator()(zornes::CoreServices* services) const;
};

namespace zornes {

/// Opens storage in `dataDir` and installs every subsystem's core methods. API keys
/// are kept in the Secret Service (for this session only when none answers).
std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir);
/// The same with the API keys kept in `credentials` (tests: an in-memory store),
/// and the database opened as `mode` says (tests: a file SQLite may only read).
std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir,
                                                  std::unique_ptr<gateway::CredentialStore> credentials,
                                                  storage::OpenMode mode = storage::OpenMode::ReadWrite);

/// The core event that tells the page the database was found unwritable: {message}.
inline constexpr const char* STORAGE_UNWRITABLE_EVENT = "storage.unwritable";

/// What the services give the shell before the page loads.
struct CoreBootValues {
    /// The stored `app-theme` ("dark" or "light"), or empty when none was chosen.
    std::string theme;
};

/// The key-value settings of the services' database. Core thread only.
KeyValueStore& coreSettings(CoreServices& services);

// The services' parts, for subsystems built over them. Core thread only.
storage::StorageService& coreStorage(CoreServices& services);
gateway::ModelRegistry& coreRegistry(CoreServices& services);
/// The one door of every model call (the cloud model service).
gateway::ModelGateway& coreGateway(CoreServices& services);
gateway::BudgetGuard& coreBudget(CoreServices& services);
gateway::CostLedger& coreLedger(CoreServices& services);
/// The Python worker, the code run service and the Node container, for the code tools.
tools::code::CodeRuntimes& coreCodeRuntimes(CoreServices& services);
/// The runs in flight, the run control and the run settings.
engine::EngineHost& coreEngineHost(CoreServices& services);
/// The one door to the public web (agent web tools and the research forage).
tools::web::WebRetrievalService& coreWebRetrieval(CoreServices& services);
/// The main screen's run lifecycle.
runs::RunLifecycle& coreRuns(CoreServices& services);
/// The one-call model function of planning and prompt enhancement.
const planning::GenerateForModeServices& corePlanningModels(CoreServices& services);

/// The scheduler of saved runs and the budgeted missions.
schedules::Scheduler& coreScheduler(CoreServices& services);
missions::MissionService& coreMissions(CoreServices& services);

/// The files the person handed over through the open and save dialogs; the shell grants them. Any thread.
runs::GrantedFiles& coreGrantedFiles(CoreServices& services);
/// The worker of short file jobs (a send's attachments, produced files). Any thread.
core::WorkerPool& coreFileWorker(CoreServices& services);

/// The shell's off-screen HTML-to-PDF renderer, which the PDF document writer prints with.
/// Install it on the starting thread before CoreRuntime::start().
void installHtmlPdfRenderer(CoreServices& services, std::shared_ptr<tools::HtmlPdfRenderer> renderer);
/// The shell's off-screen renderer of HTML fitness checks; without one they skip.
/// Install it on the starting thread before CoreRuntime::start().
void installHtmlRenderHost(CoreServices& services, std::shared_ptr<fitness::HtmlRenderHost> host);
/// The shell's sandbox of model-written JavaScript; without one such runs fail as not available.
/// Install it on the starting thread before CoreRuntime::start().
void installJavaScriptSandbox(CoreServices& services, std::shared_ptr<tools::code::JavaScriptSandbox> sandbox);
/// Where the document tools find that renderer (empty without a shell). Core thread.
const tools::HtmlPdfRendererSlot& corePdfRenderer(CoreServices& services);

/// Reads the values the shell injects into a page before its first paint. Core thread.
CoreBootValues readBootValues(CoreServices& services);

} // namespace zornes
