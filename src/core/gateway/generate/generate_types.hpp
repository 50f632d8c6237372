#pragma once
// What a model call asks for (`GenerateOptions`) and what it gives back
// (`GenerateResult`), the cost scope a call is charged to, the gateway's own
// error classes, and `ModelGateway`, the one entry point every model call of
// the core goes through. Plain values; the callbacks in the options are called
// on the core thread.

#include "core/gateway/shared_attachments.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/gateway/budget/budget_exceeded_error.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/generate/handed_file.hpp"
#include "core/gateway/registry/model_info.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

class BudgetFrame;

/// Names what a call is charged to. An empty scope charges no budget frame and
/// no ledger frame, so a refine or memory call made while a run executes never
/// counts against that run's cap.
struct CostScope {
    /// The innermost budget frame (a run's); its enclosing frames (a mission's)
    /// are charged and checked with it. Null: no cap applies.
    std::shared_ptr<BudgetFrame> budget;
    /// The run whose cost-ledger frame records the call. Empty: none.
    std::string ledgerRunId;

    bool empty() const { return !budget && ledgerRunId.empty(); }
};

/// Runtime extras of a call to a "kestrivel" model.
struct KestrivelCallExtras {
    std::vector<std::string> imageUrls;
    /// `KestrivelAttachment` records, shared with the run.
    SharedAttachments attachments;
    /// `KestrivelRequestExtras`.
    Json extras = Json::object();
    std::function<void(const Json& progress)> onProgress;
};

/// Options of one model call; every field is optional.
struct GenerateOptions {
    /// The model to use; for runtime models it may carry a class, disposition or suffix.
    std::optional<std::string> modelId;
    /// The role whose routed model is used when `modelId` is absent or unknown (CODE_GEN by default).
    std::optional<AppMode> mode;
    std::optional<std::string> systemInstruction;
    /// A non-empty list selects the tool-calling loop.
    std::vector<ToolDeclaration> tools;
    std::optional<int64_t> maxOutputTokens;
    std::optional<double> temperature;
    /// Cancels the call; null never cancels.
    CancelSignal signal;
    /// Asks for streaming and receives the text as it arrives.
    std::function<void(std::string_view chunk)> onToken;
    /// The text streamed so far must be discarded (a local model restarted its answer).
    std::function<void()> onTokenReset;
    /// Told of each executed tool call; its failures are ignored.
    std::function<void(const ToolCall& call, const ToolOutput& result)> onToolResult;
    /// Maps file names to the values that replace file references in tool arguments.
    std::function<Json(const std::vector<std::string>& names)> resolveFiles;
    std::optional<int> maxToolRounds;
    /// Takes each file a tool produces as soon as its call ends, so no round holds the bytes; once `signal`
    /// is cancelled no further file is stored. Without it the files come back in `artifacts`.
    StoreFile storeFile;
    /// An in-page model that is downloaded but not resident may be loaded for this call.
    bool allowLocalSwap = true;
    std::optional<KestrivelCallExtras> kestrivel;
    /// The frames this call is charged to.
    CostScope costScope;
};

/// The answer of one model call.
struct GenerateResult {
    std::string content;
    /// The id of the catalogue model used.
    std::string modelId;
    ProviderId provider;
    std::optional<TokenUsage> usage;
    /// Files the call produced and kept; empty when none (the tool loop keeps none when given `storeFile`).
    std::vector<GeneratedFile> artifacts;
    /// The files handed to `storeFile`, in the order of the calls that made them.
    std::vector<HandedFile> storedFiles;
    /// The concrete model a runtime mode used.
    std::optional<std::string> resolvedModelId;
    /// `KestrivelResponseMeta` of a runtime call.
    std::optional<Json> kestrivel;
    /// The provider's finish or stop reason of a plain call; empty when unknown.
    std::string finishReason;
};

/// An in-page model cannot answer now; `graceful` says why and what to do.
class LocalModelNotReadyError : public CoreError {
public:
    struct Graceful {
        /// "WEBLLM_NOT_LOADED" or "WEBLLM_WRONG_MODEL".
        std::string type;
        std::string message;
        std::string modelId;
        std::string modelName;
        bool isCached = false;
    };

    explicit LocalModelNotReadyError(Graceful graceful)
        : CoreError("local_model_not_ready", graceful.message), m_graceful(std::move(graceful))
    {
    }

    static constexpr const char* NAME = "LocalModelNotReadyError";
    const char* name() const { return NAME; }
    const Graceful& graceful() const { return m_graceful; }

private:
    Graceful m_graceful;
};

/// The one door through which the core calls a model. The engine depends on
/// this interface; the cloud model service implements it, tests script it.
class ModelGateway {
public:
    virtual ~ModelGateway() = default;

    /// Resolves the model, paces, checks the caps, calls the provider (or runs
    /// the tool loop), charges the cost scope and answers. Throws the gateway's
    /// errors: ProviderError, ProviderQuotaError, ToolsUnsupportedError,
    /// BudgetExceededError, LocalModelNotReadyError, CancelledError, or CoreError.
    virtual boost::asio::awaitable<GenerateResult> generate(std::string prompt, GenerateOptions options) = 0;
};

} // namespace zornes::gateway
