/*
 * Builds the application's core services as one object and connects them to each other and to the
 * core's method registry. The object owns the services as members that refer to each other by
 * pointer, reference or callback, so the order in which they are declared decides what may use
 * what. Installation first constructs the object, then registers the page-facing methods on it,
 * settles interrupted runs before new ones can start, builds the schedules and starts the
 * background reads. The free functions at the end give other code access to single services
 * without showing it the class. Settings, storage and the file worker are shared by many of the
 * services, and the returned object has to outlive every use of the registered methods.
 */
#include "core/services/core_services.hpp"

#include "core/artifacts/artifact_methods.hpp"
#include "core/chunked/chunked_methods.hpp"
#include "core/embedding/embedding_similarity.hpp"
#include "core/engine/engine_methods.hpp"
#include "core/engine/run_control.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/evolution/zorne_spawn_decision_engine.hpp"
#include "core/fitness/dynamic_roles.hpp"
#include "core/fitness/runtime_code_runner.hpp"
#include "core/fitness/zorne_verifier.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/storage_methods.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/library/library_methods.hpp"
#include "core/local_models/local_models.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/generate/provider_endpoints_setting.hpp"
#include "core/gateway/generate/provider_timeouts_setting.hpp"
#include "core/gateway/keys/api_key_vault.hpp"
#include "core/gateway/keys/off_thread_credential_store.hpp"
#include "core/gateway/keys/secret_service_credential_store.hpp"
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/pacing/provider_rate_limiter.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/memory/memory_methods.hpp"
#include "core/memory/mining_generator.hpp"
#include "core/net/http_client.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "core/planning/generate_for_mode.hpp"
#include "core/planning/planning_methods.hpp"
#include "core/runs/memory_steps.hpp"
#include "core/runs/run_history_methods.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/runs/run_lifecycle_methods.hpp"
#include "core/schedules/schedule_services.hpp"
#include "core/runs/ops/task_operation_methods.hpp"
#include "core/runs/workspace/produced_file_methods.hpp"
#include "core/runs/workspace/workspace_methods.hpp"
#include "core/runtime/runtime_methods.hpp"
#include "core/runtime/runtime_routing.hpp"
#include "core/runtime/runtime_service.hpp"
#include "core/services/legacy_fallback.hpp"
#include "core/services/registry_model_directory.hpp"
#include "core/tools/agent_tools.hpp"
#include "core/tools/code/code_run_timeout_setting.hpp"
#include "core/tools/code/code_runtimes.hpp"
#include "core/tools/research/web_forager.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/tools/docs/html_pdf_renderer.hpp"

#include <boost/asio/co_spawn.hpp>

namespace zornes {

namespace {
// Settings key under which readBootValues looks for the page's theme; a theme stored under another
// key is not found.
constexpr const char* THEME_KEY = "app-theme";

/// Planning's calls of a role without a keyed model; no built-in generation exists yet.
boost::asio::awaitable<std::string> noFallbackGeneration(std::string)
{
    // Raised when the caller awaits the result, not when it calls the function, because a
    // coroutine's body starts only then. The failure therefore arrives where a model's own failure
    // would.
    throw CoreError("no_model", "No model with an API key is routed to this role.");
    // Never reached, but it is what makes this function a coroutine. Without it the throw above
    // would leave the call itself, before there is anything to await.
    co_return std::string();
}
}

// Owns the services for the life of the core. Members are constructed in the order of their
// declarations below, whatever the order of the initialisers, and destroyed in reverse. A service
// handed to another one by reference or pointer must therefore be declared above its user, and
// moving a field can break construction or shutdown although the code still compiles.
class CoreServices {
public:
    // Callbacks given to the services capture `this` and read other members only when called, so
    // they may name members that are built later. Initialisers that read a member at once may not:
    // runnerExtensions(), run for m_engine, touches m_tools, m_chunked and m_legacyTools, which
    // are all declared above it. Settings such as timeouts, endpoints and the request cap are read
    // inside callbacks, so each call sees the values stored at that moment.
    CoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir,
                 std::unique_ptr<gateway::CredentialStore> credentials, storage::OpenMode mode)
        : m_sources(core.sources()), m_storage(dataDir, mode), m_settings(m_storage.database()),
          m_credentials(std::move(credentials)), m_vault(&m_settings, m_credentials.get()),
          m_registry(&m_settings, m_vault), m_zorneSettings(m_settings),
          m_limiter([this] { return static_cast<double>(m_zorneSettings.snapshot().providerRpmCap); }),
          m_budget(modelLookup(), m_sources), m_ledger(modelLookup(), m_sources), m_http(core.executor()),
          m_runtime(runtimeDeps(core)),
          m_pageServices(core.events(), core.executor()),
          m_localModels(m_pageServices, m_registry, &m_settings, &m_sources),
          m_embeddings(m_pageServices, core.executor()),
          m_codeRuntimes(core.executor(), m_javascript, m_sources,
                         [this] { return tools::code::codeRunTimeoutFromSettings(&m_settings); }),
          m_fitnessRunner(m_codeRuntimes.python(), m_javascript,
                          [this] { return tools::code::codeRunTimeoutFromSettings(&m_settings); }),
          m_verifier(fitness::FitnessServices{.code = &m_fitnessRunner,
                                              .html = [this] { return m_htmlHost; },
                                              .embed = [this](std::vector<std::string> texts, std::chrono::milliseconds wait,
                                                              CancelSignal signal) {
                                                  // The texts and the cancel signal are moved into the
                                                  // coroutine's own parameters, so the verifier's
                                                  // arguments need not live on while the vectors are
                                                  // computed.
                                                  return fitnessEmbeddings(std::move(texts), wait, std::move(signal));
                                              }}),
          m_web(core.executor(), tools::web::fetcherConfigFromEnvironment(),
                [this] { return tools::web::resultsPageSettings(&m_settings); }),
          m_tools(core.executor(), dataDir / tools::GENERATED_FILES_FOLDER, m_codeRuntimes, m_web, m_pdfRenderer, m_sources), m_gateway(gateway::CloudModelServiceDeps{
              .registry = m_registry,
              .limiter = m_limiter,
              .budget = m_budget,
              .ledger = m_ledger,
              .http = gateway::ProviderHttp{m_http, &m_sources, {},
                                            [this] { return gateway::timeoutsFromSettings(&m_settings); }},
              .endpoints = [this] { return gateway::endpointsFromSettings(&m_settings); },
              .tools = &m_tools.executor(),
              .runtime = &m_runtime,
              .local = &m_localModels.dispatch()}),
          m_legacyTools(gateway::LegacyToolClientDeps{
              .registry = m_registry,
              .kv = &m_settings,
              .http = gateway::ProviderHttp{m_http, &m_sources, {}, [this] { return gateway::timeoutsFromSettings(&m_settings); }},
              .endpoints = [this] { return gateway::endpointsFromSettings(&m_settings); },
              .tools = &m_tools.executor()}),
          m_directory(m_registry, m_limiter),
          m_forager(m_web),
          m_chunked(core.executor(), m_sources, m_settings, &m_storage),
          m_spawnEngine(evolution::OffspringDeps{[this] { return m_zorneSettings.snapshot(); },
                                                 embedding::signatureEmbedder(m_embeddings)}),
          m_engine(engine::EngineDeps{.gateway = m_gateway,
                                      .models = m_directory,
                                      .settings = [this] { return m_zorneSettings.snapshot(); },
                                      .control = m_runControl,
                                      .sources = m_sources,
                                      .roles = [](const std::string& role) { return fitness::getAgentSpec(role); },
                                      .verifier = &m_verifier,
                                      .spawnEngine = &m_spawnEngine,
                                      .runnerExtensions = runnerExtensions(),
                                      .forager = &m_forager,
                                      .runtime = engineRuntime(),
                                      .workers = &m_engineWorker},
                   m_zorneSettings),
          m_planningModels{&m_registry, &m_gateway, noFallbackGeneration,
                           [this](std::string modelId, std::string shape) -> boost::asio::awaitable<std::optional<std::string>> {
                               // The decision itself waits for nothing; the coroutine only gives
                               // it the awaitable form that the planning hook expects. An empty
                               // answer means that routing leaves the model as it is.
                               co_return routedPlanningModel(modelId, shape);
                           }},
          m_library(m_settings, m_sources, core.events()),
          m_memory(m_storage, m_settings, m_sources, core.executor(), embedding::sentenceEmbedder(m_embeddings)),
          m_runs(runs::RunLifecycleDeps{.storage = m_storage,
                                        .kv = m_settings,
                                        .events = core.events(),
                                        .engine = m_engine,
                                        .registry = m_registry,
                                        .gateway = m_gateway,
                                        .budget = m_budget,
                                        .ledger = m_ledger,
                                        .sources = m_sources,
                                        .executor = core.executor(),
                                        .planningModels =
                                            [this](const gateway::CostScope& scope) {
                                                // Called with the cost scope of the work at hand, so
                                                // that each bound set of planning models carries its
                                                // own scope while all of them share
                                                // m_planningModels.
                                                return planning::bindGenerateForMode(m_planningModels, scope);
                                            },
                                        .embedder = embedding::signatureEmbedder(m_embeddings),
                                        .stageRuntimeAttachments =
                                            [this](const std::string& runId, const std::vector<runs::RunAttachment>& files) {
                                                // Passes the caller's vector on by reference,
                                                // without copying the file contents. The caller has
                                                // to keep the files until the returned awaitable has
                                                // finished; the run id is copied.
                                                return stageRuntimeAttachments(runId, files);
                                            },
                                        .webRetrievalSupported = m_web.isSupported(),
                                        .skills = &m_library.skills,
                                        .insights = &m_library.insights,
                                        .memory = &m_memory,
                                        .legacyTools = &m_legacyTools,
                                        .storeFile = m_tools.runnerExtensions().storeFile})
    {
        // A storage failure does not stop construction: it is logged, and the rest of the services
        // still come up on the same storage object.
        if (m_storage.failure())
            log::error("[storageService]", "{}", m_storage.failure()->message);
        // Set here rather than among the engine's dependencies, because the merger belongs to the
        // engine's service and can be reached only once m_engine exists.
        m_engine.service().merger().setSimilarityFn(embedding::pairSimilarity(m_embeddings));
        // Mining and document generation use the same planning models and differ only in the
        // failure constant they are given, so a change of planning routing reaches both.
        m_memory.setMiningGenerator(memory::gatewayMiningGenerator(m_planningModels, memory::INTERACTION_GENERATOR_FAILED));
        m_memory.setDocumentGenerator(memory::gatewayMiningGenerator(m_planningModels, memory::DOCUMENT_GENERATOR_FAILED));
        // Turns a failed database write into an event for the page. The callback keeps a reference
        // to the core, which must therefore outlive the database's use of it.
        m_storage.database().onWriteFailure([&core](const Error& problem) {
            core.events().emit(STORAGE_UNWRITABLE_EVENT, Json{{"message", problem.message}});
        });
    }

    // The accessors from here on hand out references into this object, not copies. Whoever keeps
    // one must let go of it before the services are destroyed.
    storage::StorageService& storage() { return m_storage; }
    KeyValueStore& settings() { return m_settings; }
    gateway::ModelRegistry& registry() { return m_registry; }
    // Gives the gateway by its general interface, so callers do not depend on the cloud
    // implementation held in m_gateway.
    gateway::ModelGateway& gateway() { return m_gateway; }
    gateway::LegacyToolClient& legacyTools() { return m_legacyTools; }
    gateway::BudgetGuard& budget() { return m_budget; }
    gateway::CostLedger& ledger() { return m_ledger; }
    gateway::ProviderRateLimiter& limiter() { return m_limiter; }
    net::HttpClient& http() { return m_http; }
    const planning::GenerateForModeServices& planningModels() const { return m_planningModels; }
    runtime::RuntimeService& runtime() { return m_runtime; }
    engine::EngineHost& engineHost() { return m_engine; }
    chunked::ChunkedEngineHost& chunked() { return m_chunked; }
    tools::web::WebRetrievalService& web() { return m_web; }
    runs::RunLifecycle& runs() { return m_runs; }
    library::Library& library() { return m_library; }
    memory::HmemService& memory() { return m_memory; }
    runs::GrantedFiles& grantedFiles() { return m_grantedFiles; }
    /// Built after the run lifecycle's methods; destroyed before the services it wires.
    std::unique_ptr<schedules::ScheduleServices>& schedules() { return m_schedules; }
    const engine::ModelDirectory& modelDirectory() { return m_directory; }
    core::WorkerPool& fileWorker() { return m_fileWorker; }
    core::WorkerPool& transferWorker() { return m_transferWorker; }
    core::WorkerPool& historyWorker() { return m_historyWorker; }
    runs::RunSummaries& runSummaries() { return m_runSummaries; }
    core::WorkerPool& listingWorker() { return m_listingWorker; }
    page_services::PageServiceChannel& pageServices() { return m_pageServices; }
    local_models::LocalModels& localModels() { return m_localModels; }
    embedding::EmbeddingService& embeddings() { return m_embeddings; }
    tools::code::CodeRuntimes& codeRuntimes() { return m_codeRuntimes; }
    tools::HtmlPdfRendererSlot& pdfRenderer() { return m_pdfRenderer; }
    // May be called after construction: the verifier's callback returns m_htmlHost as it is at
    // each call, so a host installed later is picked up without rebuilding the verifier. Until
    // then the callback gives an empty pointer.
    void installHtmlRenderHost(std::shared_ptr<fitness::HtmlRenderHost> host) { m_htmlHost = std::move(host); }
    // The slot, not the sandbox, was handed to the code runtimes and the fitness runner at
    // construction. Filling the slot is thus enough to reach both.
    void installJavaScriptSandbox(std::shared_ptr<tools::code::JavaScriptSandbox> sandbox)
    {
        m_javascript.install(std::move(sandbox));
    }

private:
    /// The agent tools' offer and file store, the chunked engine and the runtime's modes.
    engine::AgentRunnerExtensions runnerExtensions()
    {
        // Starts from what the agent tools offer and adds to it. The constructor also takes
        // storeFile for the run lifecycle from the same source, so agents and runs store files
        // through the same function.
        engine::AgentRunnerExtensions extensions = m_tools.runnerExtensions();
        extensions.chunked = &m_chunked;
        // Reads the modes the client has cached at the time of the call, so modes fetched after
        // construction are seen without building the engine again.
        extensions.kestrivelModes = [this] { return m_runtime.client().cachedModes(); };
        // Needs m_legacyTools to be constructed already, which its place above m_engine ensures.
        extensions.legacy = services::legacyFallbackOf(m_legacyTools);
        return extensions;
    }

    // Runs inside the constructor's initialiser list, when only the members declared above
    // m_runtime exist. Anything declared below it may be used here only inside a callback that is
    // called later.
    runtime::RuntimeServiceDeps runtimeDeps(core::CoreRuntime& core)
    {
        return runtime::RuntimeServiceDeps{.http = m_http,
                                           .kv = &m_settings,
                                           .registry = m_registry,
                                           .events = &core.events(),
                                           .sources = m_sources,
                                           .sleep = {},
                                           .waits = [this] {
                                               // Fetched on each call, so a timeout changed in the
                                               // settings applies to the next request for the
                                               // waits. One read supplies all three values, which
                                               // keeps them consistent with each other.
                                               auto t = gateway::timeoutsFromSettings(&m_settings);
                                               return runtime::ChatWaits{t.firstByte, t.reply, t.idle};
                                           }};
    }

    /// The runtime mode a planning call of this shape goes to, when routing changes it.
    std::optional<std::string> routedPlanningModel(const std::string& modelId, const std::string& shape)
    {
        // With the setting off, nothing is looked up and every planning call keeps the model it
        // asked for.
        if (!m_zorneSettings.snapshot().kestrivelDagRoutingEnabled)
            return std::nullopt;
        // Decides from the cached modes alone, so a planning call never waits here for a refresh
        // of the mode list.
        auto decision = runtime::routeKestrivelCall(modelId, shape, m_runtime.client().cachedModes());
        // An unchanged decision becomes an empty answer rather than the same id, so the caller can
        // tell a rerouted call from one that goes where it was sent.
        return decision.changed ? std::optional(decision.modelId) : std::nullopt;
    }

    /// Sentence vectors for the findings checks, widened to the precision they compute in.
    boost::asio::awaitable<std::vector<std::optional<std::vector<double>>>> fitnessEmbeddings(std::vector<std::string> texts,
                                                                                              std::chrono::milliseconds wait,
                                                                                              CancelSignal signal)
    {
        // The wait is passed on as a plain number of milliseconds: a wait of two seconds arrives
        // as 2000.
        embedding::DenseVectors vectors =
            co_await m_embeddings.embedTexts(std::move(texts), static_cast<int64_t>(wait.count()), std::move(signal));
        // Keeps one entry for each vector received, in the same order. A text without a vector
        // stays as an empty entry: for three results with the second missing, the list still has
        // three entries and the third keeps its index. Dropping the gap would pair later vectors
        // with the wrong texts.
        std::vector<std::optional<std::vector<double>>> widened;
        widened.reserve(vectors.size());
        for (const auto& vector : vectors)
            widened.push_back(vector ? std::optional(std::vector<double>(vector->begin(), vector->end())) : std::nullopt);
        co_return widened;
    }

    /// The media among the files, read and encoded for the runtime's calls of the run on the file worker;
    /// a failure leaves the run text-only.
    boost::asio::awaitable<void> stageRuntimeAttachments(std::string runId, const std::vector<runs::RunAttachment>& files)
    {
        // Lives in the coroutine's frame, so the entries and their read callbacks remain valid
        // while the coroutine waits for the file worker.
        std::vector<runtime::AttachmentFile> readable;
        // The size is taken at once, but the bytes are copied only when an entry's callback is
        // called. The callback refers to the element in the caller's vector, not to the loop
        // variable, so it stays valid after the loop for as long as the caller keeps the files
        // unchanged.
        for (const auto& file : files)
            readable.push_back({file.name, file.mimeType, static_cast<int64_t>(file.data.size()),
                                [&file] { return std::optional(std::string(file.data.begin(), file.data.end())); }});
        // Remains empty when reading fails, which is how the code after the handler tells a
        // failure from a result.
        std::optional<Json> staged;
        try {
            auto reading = runtime::readKestrivelAttachmentsOnPool(m_fileWorker, readable);
            staged = co_await std::move(reading);
        } catch (const std::exception& error) {
            // The error ends here, so the run goes on. Only standard exceptions are caught;
            // anything else passes to whoever awaits the staging.
            log::warn("[sendHandler]", "the attached files were not staged for the runtime: {}", error.what());
        }
        // Stored under the run's id, the key with which the engine later fetches the attachments
        // and clears them. After a failed read nothing is stored for the run.
        if (staged)
            m_runtime.attachments().set(runId, std::move(*staged));
    }

    // The hooks through which the engine reaches the runtime. They are called long after
    // construction and read the connection, the modes and the attachments as they are then. The
    // attachments they fetch and clear are those that stageRuntimeAttachments stored under the
    // same run id.
    engine::EngineRuntime engineRuntime()
    {
        return engine::EngineRuntime{
            .modeRows = [this] { return m_runtime.client().cachedModes(); },
            .refreshModes = [this](CancelSignal signal) -> boost::asio::awaitable<void> {
                // The refresh goes through the model registry, whereas modeRows reads the runtime
                // client's cache directly.
                co_await m_registry.refreshKestrivelModes(std::move(signal));
            },
            .baseUrl = [this] { return m_runtime.connection().baseUrl(); },
            .runAttachments = [this](const std::string& runId) { return m_runtime.attachments().get(runId); },
            .clearRunAttachments = [this](const std::string& runId) { m_runtime.attachments().clear(runId); }};
    }

    // Gives the budget guard and the cost ledger a way to find a model without depending on the
    // registry's type. The lookup happens at each call, so a model registered after construction
    // is found as well.
    gateway::ModelLookup modelLookup()
    {
        return [this](std::string_view id) { return m_registry.getModelById(id); };
    }

    Sources m_sources;
    // Declared before the settings, which work on this storage's database and must be destroyed
    // before it.
    storage::StorageService m_storage;
    storage::SqliteKeyValueStore m_settings;
    // Owned here, while the vault below holds only a plain pointer to it. It has to stay above the
    // vault so that it is still alive when the vault is destroyed.
    std::unique_ptr<gateway::CredentialStore> m_credentials;
    gateway::ApiKeyVault m_vault;
    gateway::ModelRegistry m_registry;
    // Read through snapshot() by the rate limiter, the spawn engine, the engine and planning's
    // routing, so all of them follow the same stored settings.
    engine::ZorneSettingsStore m_zorneSettings;
    gateway::ProviderRateLimiter m_limiter;
    gateway::BudgetGuard m_budget;
    gateway::CostLedger m_ledger;
    net::HttpClient m_http;
    runtime::RuntimeService m_runtime;
    page_services::PageServiceChannel m_pageServices;
    local_models::LocalModels m_localModels;
    embedding::EmbeddingService m_embeddings;
    // Starts without a sandbox. It must precede the code runtimes and the fitness runner, which
    // both receive the slot itself.
    tools::code::JavaScriptSandboxSlot m_javascript;
    tools::code::CodeRuntimes m_codeRuntimes;
    fitness::RuntimeCodeRunner m_fitnessRunner;
    std::shared_ptr<fitness::HtmlRenderHost> m_htmlHost;
    fitness::ZorneVerifier m_verifier;
    tools::web::WebRetrievalService m_web;
    // Handed to the agent tools while it is still without a renderer; installHtmlPdfRenderer fills
    // it later.
    tools::HtmlPdfRendererSlot m_pdfRenderer;
    tools::AgentTools m_tools;
    gateway::CloudModelService m_gateway;
    gateway::LegacyToolClient m_legacyTools;
    services::RegistryModelDirectory m_directory;
    tools::research::WebForager m_forager;
    // Built before the engine, which receives this object as its run control.
    engine::RunControl m_runControl;
    chunked::ChunkedEngineHost m_chunked;
    evolution::ZorneSpawnDecisionEngine m_spawnEngine;
    /// The engine's pure heavy work (the merge's contradiction finding); it outlives the engine.
    core::WorkerPool m_engineWorker{1};
    engine::EngineHost m_engine;
    // Shared by the memory service's generators, the run lifecycle and the artifact methods. It
    // keeps pointers to the registry and the gateway, so it stays below both.
    planning::GenerateForModeServices m_planningModels;
    library::Library m_library;
    memory::HmemService m_memory;
    runs::RunLifecycle m_runs;
    // One record of granted files, used by the workspace, produced-file and artifact methods
    // alike, so that a file admitted through one of them is known to the others.
    runs::GrantedFiles m_grantedFiles;
    // Declared below m_runs although staging a run's attachments uses it: the member is touched
    // only when a run sends files, which is after construction.
    core::WorkerPool m_fileWorker{1};
    /// The workspace's exports and imports: long file jobs, on a worker of their own so that the short
    /// jobs of the file worker (a send's attachments) never wait behind one.
    core::WorkerPool m_transferWorker{1};
    /// Parses the stored runs the history reads, so that opening a run never waits behind a send's attachments.
    core::WorkerPool m_historyWorker{1};
    /// What the page's run list shows of every stored run.
    runs::RunSummaries m_runSummaries{m_storage};
    /// Reads whole stores for the composer's mention popup and context dialog, so that opening a run never
    /// waits behind one.
    core::WorkerPool m_listingWorker{1};
    // Empty until installCoreServices fills it. As the last member it is destroyed first, while
    // the runs, engine and storage it refers to still exist.
    std::unique_ptr<schedules::ScheduleServices> m_schedules;
};

// The variant for normal use, with the desktop keyring as credential store. The outer store owns
// the inner one, and the services take ownership of both; the open mode is left at its default.
std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir)
{
    // The keyring may wait for the user to unlock it: its calls run on a worker of their own.
    return installCoreServices(core, dataDir,
                               std::make_unique<gateway::OffThreadCredentialStore>(
                                   std::make_unique<gateway::SecretServiceCredentialStore>()));
}

// Registers the methods on a fully constructed object, in an order that matters around the runs
// and the schedules. The registered methods and the spawned coroutines keep references into the
// services, so the caller must hold the returned pointer for as long as the core can still call
// them.
std::unique_ptr<CoreServices> installCoreServices(core::CoreRuntime& core, const std::filesystem::path& dataDir,
                                                  std::unique_ptr<gateway::CredentialStore> credentials,
                                                  storage::OpenMode mode)
{
    // Placed on the heap because the constructor hands out `this` and addresses of members.
    // Returning the pointer moves only the pointer; the object stays where those addresses point.
    auto services = std::make_unique<CoreServices>(core, dataDir, std::move(credentials), mode);
    storage::installStorageMethods(core.methods(), services->storage(), services->settings(),
                                   services->historyWorker());
    planning::installPlanningMethods(core.methods(), core.sources(), services->storage(), services->settings(),
                                     services->listingWorker(),
                                     [skills = &services->library().skills] { return skills->allSkillsList(); });
    library::installLibraryMethods(core.methods(), services->library());
    memory::installMemoryMethods(core.methods(), services->memory());
    // Deleting a run is routed through the run lifecycle instead of straight to storage, so the
    // lifecycle takes part in every deletion asked for through these methods.
    runs::installRunHistoryMethods(core.methods(), services->storage(), services->runSummaries(),
                                   services->historyWorker(),
                                   [&lifecycle = services->runs()](const std::string& runId) {
                                       return lifecycle.deleteRun(runId);
                                   });
    gateway::installGatewayMethods(core.methods(), core.events(),
                                   gateway::GatewayParts{services->registry(), services->budget(), services->ledger(),
                                                         services->limiter(), services->http()});
    gateway::installLegacyFallbackMethods(core.methods(), services->registry(), services->legacyTools());
    engine::installEngineMethods(core.methods(), core.events(), services->engineHost());
    chunked::installChunkedMethods(core.methods(), core.events(), services->chunked(), &services->storage());
    runtime::installRuntimeMethods(core.methods(), services->runtime());
    // The probe runs in the background and installation does not wait for it. A failure costs only
    // a log line, and the other services stay available.
    boost::asio::co_spawn(core.executor(), services->runtime().start(), [](std::exception_ptr failure) {
        if (failure)
            log::warn("[kestrivelRuntime]", "the start-up probe failed");
    });
    // Must come before the lifecycle's methods are registered and the schedules are built. Nothing
    // in this process can have started a run yet, so a fresh run cannot be taken for one that an
    // earlier session left behind.
    services->runs().markInterruptedRuns();
    runs::installRunLifecycleMethods(core.methods(), services->runs(), services->fileWorker());
    // Assigns through the reference the accessor returns, which fills the member itself. From here
    // on coreScheduler and coreMissions may be called.
    services->schedules() = schedules::installScheduleServices(core, services->storage(), services->runs(),
                                                             services->engineHost(), services->budget(),
                                                             services->pageServices());
    runs::installTaskOperationMethods(core.methods(), services->runs(), services->storage(), core.sources(),
                                      services->engineHost());
    // The callback asks the lifecycle at each call whether a run is in flight, so the workspace
    // methods get the current state and not the one at installation.
    runs::installWorkspaceMethods(core.methods(),
                                  runs::WorkspaceMethodDeps{services->storage(), services->settings(), core.sources(),
                                                            services->grantedFiles(), services->transferWorker(),
                                                            [&lifecycle = services->runs()] { return lifecycle.inFlight(); }});
    // The folder is composed exactly as in the constructor, where the agent tools receive it. Both
    // places must agree, or these methods would look for produced files where the tools do not put
    // them.
    runs::installProducedFileMethods(core.methods(), runs::ProducedFileMethodDeps{dataDir / tools::GENERATED_FILES_FOLDER,
                                                                              services->grantedFiles(),
                                                                              services->fileWorker()});
    // The dependencies are given by position, so their order has to match the fields of the
    // receiving type. The address guard and the TLS settings are those of the existing web fetcher
    // and HTTP client, which keeps artifact requests under the same rules.
    artifacts::installArtifactMethods(
        core.methods(), {&services->storage(), &services->planningModels(), core.sources(),
                         services->web().fetcher().guard(),
                         runs::refineObserver(&services->memory()), &services->fileWorker(),
                         [&granted = services->grantedFiles()](const std::filesystem::path& path) {
                             // Recorded in the same granted files that the workspace and
                             // produced-file methods consult.
                             return granted.admit(path, true);
                         },
                         services->http().tls()});
    page_services::installPageServiceMethods(core.methods(), services->pageServices());
    local_models::installLocalModelMethods(core.methods(), services->localModels());
    // The keys are read as soon as the core runs; whoever needs them first waits for this read.
    boost::asio::co_spawn(core.executor(), services->registry().ready(), [](std::exception_ptr failure) {
        // A failed read is reported but does not undo the installation, which has already returned
        // its services by the time this runs.
        if (failure)
            log::error("[modelRegistry]", "reading the stored API keys failed");
    });
    return services;
}

// Valid only once installation has filled the schedules, because the accessor's pointer is
// followed without a check. The same holds for coreMissions.
schedules::Scheduler& coreScheduler(CoreServices& services)
{
    return services.schedules()->scheduler();
}

missions::MissionService& coreMissions(CoreServices& services)
{
    return services.schedules()->missions();
}

// This and the similar functions below exist because the class is defined in this source file:
// other code can hold a CoreServices but cannot call its members. The references they return last
// as long as the services.
KeyValueStore& coreSettings(CoreServices& services)
{
    return services.settings();
}

storage::StorageService& coreStorage(CoreServices& services)
{
    return services.storage();
}

gateway::ModelRegistry& coreRegistry(CoreServices& services)
{
    return services.registry();
}

gateway::ModelGateway& coreGateway(CoreServices& services)
{
    return services.gateway();
}

gateway::BudgetGuard& coreBudget(CoreServices& services)
{
    return services.budget();
}

gateway::CostLedger& coreLedger(CoreServices& services)
{
    return services.ledger();
}

tools::code::CodeRuntimes& coreCodeRuntimes(CoreServices& services)
{
    return services.codeRuntimes();
}

engine::EngineHost& coreEngineHost(CoreServices& services)
{
    return services.engineHost();
}

runs::GrantedFiles& coreGrantedFiles(CoreServices& services)
{
    return services.grantedFiles();
}

// The same worker that encodes a run's attachments, so long jobs queued here delay a send; exports
// and imports have their own worker for that reason.
core::WorkerPool& coreFileWorker(CoreServices& services)
{
    return services.fileWorker();
}

tools::web::WebRetrievalService& coreWebRetrieval(CoreServices& services)
{
    return services.web();
}

runs::RunLifecycle& coreRuns(CoreServices& services)
{
    return services.runs();
}

const planning::GenerateForModeServices& corePlanningModels(CoreServices& services)
{
    return services.planningModels();
}

// Reaches the agent tools through the slot they were given at construction, so it can be called
// after the services are built.
void installHtmlPdfRenderer(CoreServices& services, std::shared_ptr<tools::HtmlPdfRenderer> renderer)
{
    services.pdfRenderer().install(std::move(renderer));
}

void installHtmlRenderHost(CoreServices& services, std::shared_ptr<fitness::HtmlRenderHost> host)
{
    services.installHtmlRenderHost(std::move(host));
}

void installJavaScriptSandbox(CoreServices& services, std::shared_ptr<tools::code::JavaScriptSandbox> sandbox)
{
    services.installJavaScriptSandbox(std::move(sandbox));
}

// Returns the slot and not the renderer in it, so a caller that keeps the reference also sees a
// renderer installed later.
const tools::HtmlPdfRendererSlot& corePdfRenderer(CoreServices& services)
{
    return services.pdfRenderer();
}

// Collects the stored values that are wanted at start-up, before the page asks for its settings.
CoreBootValues readBootValues(CoreServices& services)
{
    CoreBootValues values;
    auto theme = services.settings().get(THEME_KEY);
    // Only the two known themes are accepted. With no stored value, or one such as "blue", the
    // theme keeps the default of CoreBootValues, so a damaged setting cannot reach the page.
    if (theme && (*theme == "dark" || *theme == "light"))
        values.theme = *theme;
    return values;
}

} // namespace zornes

// Lets other source files destroy a unique_ptr to CoreServices although they see the type only as
// incomplete, which the standard deleter would refuse to compile. The definition belongs here,
// below the full class, so that the delete runs the real destructor. It stands outside the
// namespace because it specialises a member of std.
void std::default_delete<zornes::CoreServices>::operator()(zornes::CoreServices* services) const
{
    delete services;
}
