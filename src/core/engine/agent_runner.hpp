#pragma once
// ZorneAgentRunner: runs one task of a plan. It settles the model the task
// uses (override, merger model, raised merger ceiling within the model's own
// maximum), assembles the system prompt and user turn from the task, the
// blackboard and the allocated sources, picks the tool, chunked or plain
// dispatch, calls the gateway's `generate` and returns the task's Artifact.
// Holds no run state. Core thread only.

#include "core/chunked/chunked_host.hpp"
#include "core/engine/model_directory.hpp"
#include "core/engine/run_types.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::engine {

/// Streaming callbacks of one task.
struct StreamHooks {
    std::function<void(std::string_view piece)> onToken;
    std::function<void()> onReset;
};

struct RunTaskOptions {
    /// The plan's insight note, for merger tasks.
    std::optional<std::string> insightNote;
    /// The run's runtime media attachments.
    gateway::SharedAttachments kestrivelAttachments;
    /// What the task's calls are charged to.
    gateway::CostScope costScope;
};

/// The legacy fallback that answers a task whose model cannot be called.
struct LegacyFallback {
    /// The fallback's model, for the log.
    std::function<std::string()> model;
    /// One plain call: the request and its context (the task's system prompt) in, the text out.
    std::function<boost::asio::awaitable<std::string>(std::string prompt, std::string context, CancelSignal signal)>
        generateArtifact;
    /// The tool chat: the request and its system instruction in, the text out; each produced file goes to
    /// `store` as its call ends.
    std::function<boost::asio::awaitable<gateway::GenerateResult>(std::string prompt, std::string system,
        CancelSignal signal, gateway::StoreFile store)>
        executeWithTools;

    bool installed() const { return model && generateArtifact && executeWithTools; }
};

/// Optional pieces of other subsystems the runner uses when they are installed.
struct AgentRunnerExtensions {
    /// The active agent tool declarations (none: tool dispatch sends no tools).
    std::function<std::vector<gateway::ToolDeclaration>()> activeTools;
    /// Stores a produced file (its bytes moved in) and gives its stable address; nothing when it cannot.
    gateway::StoreFile storeFile;
    /// The chunked long-form engine (none: chunked tasks run single-shot).
    chunked::ChunkedEngineHost* chunked = nullptr;
    /// The runtime's mode rows, for routing tasks onto its classes (the built-in rows when empty).
    std::function<std::vector<gateway::KestrivelModeRow>()> kestrivelModes;
    /// Answers a task whose model cannot be called (not installed: such a task fails as unavailable).
    LegacyFallback legacy;
};

/// What a chunked dispatch leaves on the artifact's metadata.
struct ChunkedTrace {
    std::optional<std::string> runId;
    /// Why the engine fell back to a single call.
    std::optional<std::string> failureReason;
    /// Why a chain that produced chunks stopped before its completion marker.
    std::optional<std::string> incompleteReason;
    /// Why a complete chain ended without its marker (a chunk added nothing new).
    std::optional<std::string> endNote;
    /// The closing reflection of output that is not prose, kept out of its content.
    std::optional<std::string> reflection;

    /// Writes `markovianRunId`, `markovianFailed`/`markovianFailureReason`,
    /// `markovianIncomplete`/`markovianIncompleteReason`, `markovianEndNote`
    /// and `markovianReflection`.
    void applyTo(Json& metadata) const;
};

class ZorneAgentRunner {
public:
    ZorneAgentRunner(gateway::ModelGateway& gateway, const ModelDirectory& models,
        std::function<ZorneSettings()> settings, Sources sources, AgentRunnerExtensions extensions = {});

    /// Runs the task and returns its artifact; throws the dispatch's error.
    boost::asio::awaitable<Artifact> runTask(const TaskSpec& task, const AgentSpec& spec, const Blackboard& blackboard,
        const std::string& userPrompt, CancelSignal signal, StreamHooks hooks, RunTaskOptions options);

    /// Whether a model is usable now.
    bool isKeyed(const gateway::ModelInfo& model) const { return m_models.isKeyed(model); }
    /// The model itself when it declares tools and is usable, else a usable tool sibling of its provider.
    std::optional<gateway::ModelInfo> pickToolCapableModel(const gateway::ModelInfo& model) const;

private:
    struct Dispatch;
    /// The options every dispatch of `d` to `target` calls the gateway with.
    static gateway::GenerateOptions callOptions(const Dispatch& d, const gateway::ModelInfo& target);
    boost::asio::awaitable<gateway::GenerateResult> dispatchWithTools(const Dispatch& d);
    boost::asio::awaitable<gateway::GenerateResult> dispatchGenerate(const Dispatch& d, const StreamHooks& hooks);
    boost::asio::awaitable<gateway::GenerateResult> dispatchMarkovian(const Dispatch& d, const StreamHooks& hooks,
        ChunkedTrace& trace);

    gateway::ModelGateway& m_gateway;
    const ModelDirectory& m_models;
    std::function<ZorneSettings()> m_settings;
    Sources m_sources;
    AgentRunnerExtensions m_extensions;
};

} // namespace zornes::engine
