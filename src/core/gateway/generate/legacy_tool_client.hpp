#pragma once
// The legacy Google fallback, for a request or a task whose model cannot be
// called: a model of its own ("gemini-1.5-flash" unless set) and a key of its
// own (none by default, kept with the API keys in the credential store).
// `executeWithTools` is one chat offered four file and code tools: every
// function call of an answer runs in order through the agent tools, a
// `fileName` argument becomes the attached file of that name, produced files
// are kept, and the responses go back until the model answers with text
// alone. `generateArtifact` is one plain call. Its calls are not paced and
// carry no cost. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/generate/provider_transport.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/gateway/tools/provider_http.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

/// The fallback's model when none is set.
inline constexpr std::string_view LEGACY_DEFAULT_MODEL = "gemini-1.5-flash";
/// The entry of the fallback's own key in the API-key map.
inline constexpr std::string_view LEGACY_KEY_ID = "gemini-legacy";
/// Plain-storage key of the fallback's model.
inline constexpr std::string_view LEGACY_MODEL_SETTING = "kestrivel_legacy_fallback_model_v1";
/// Answers with function calls followed in one request; the chat ends after these.
inline constexpr int LEGACY_MAX_TOOL_ROUNDS = 16;

/// One file sent with the request.
struct LegacyFile {
    std::string name;
    std::vector<uint8_t> data;
    std::string mimeType;
};

struct LegacyToolClientDeps {
    ModelRegistry& registry;
    KeyValueStore* kv = nullptr;
    ProviderHttp http;
    /// The providers' bases (the Google one is used), read at every call.
    std::function<ProviderEndpoints()> endpoints;
    /// Runs the tools; null: every call is answered with a tool error.
    ToolExecutor* tools = nullptr;
};

class LegacyToolClient {
public:
    explicit LegacyToolClient(LegacyToolClientDeps deps);

    /// The four function declarations the fallback offers.
    static const std::vector<ToolDeclaration>& getTools();

    std::string model() const;
    /// An empty or blank id goes back to the default.
    void setModel(const std::string& modelId);
    bool hasKey() const;
    /// An empty key removes the stored one.
    void setKey(const std::string& key);

    /// One plain call: the context (when not blank) and the request under their headings, with the
    /// fallback's own instruction. An empty answer fails; without a key it fails with the missing-key
    /// text of Google before anything is sent.
    boost::asio::awaitable<std::string> generateArtifact(std::string prompt, std::string context, CancelSignal signal);

    /// The chat's final text and the files its tools produced, each handed to `store` as its call ends
    /// (in `storedFiles`; without a store, kept in `artifacts`). Without a key it fails with the
    /// missing-key text of Google before anything is sent.
    boost::asio::awaitable<GenerateResult> executeWithTools(std::string prompt, std::string systemInstruction,
                                                            std::vector<LegacyFile> files, CancelSignal signal,
                                                            StoreFile store = {});

private:
    /// The Google transport with the fallback's key and model; throws the missing-key error without a key.
    ProviderTransport transport() const;
    /// Runs one function call and gives its response; produced files are handed to `store`, or kept in
    /// `result.artifacts` without one.
    boost::asio::awaitable<Json> answerCall(const ToolCall& call, const std::vector<LegacyFile>& files,
                                            CancelSignal signal, const StoreFile& store, GenerateResult& result);

    LegacyToolClientDeps m_deps;
};

} // namespace zornes::gateway
