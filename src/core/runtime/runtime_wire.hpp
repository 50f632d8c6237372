#pragma once
// The local runtime's wire format: the records of a chat call, the request
// body with its modes, attachments and extras (and the extras' headers), the
// reading of an answer (a whole completion, or an event stream folded as it
// arrives, never kept), the artifacts an answer names, and the rows of a
// "/models" or classes answer. Pure; any thread (the stream fold belongs to
// the one thread that feeds it).

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/gateway/shared_attachments.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/runtime_connection.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runtime {

inline constexpr double DEFAULT_TEMPERATURE = 0.7;
inline constexpr int64_t DEFAULT_MAX_TOKENS = 2048;

struct ChatRequest {
    std::string modelId = std::string(DEFAULT_MODE);
    std::string prompt;
    std::optional<std::string> systemInstruction;
    std::vector<std::string> imageUrls;
    /// `KestrivelAttachment` records {kind, url, mime?, filename?}, shared with the run.
    gateway::SharedAttachments attachments;
    std::optional<double> temperature;
    std::optional<int64_t> maxTokens;
    bool stream = false;
    std::function<void(std::string_view)> onToken;
    std::function<void(const Json&)> onProgress;
    /// `KestrivelRequestExtras` {accept, intent, cluster, persist, inline, trace, tierSplit}.
    Json extras = Json::object();
    std::optional<std::string> apiKey;
    CancelSignal signal;
};

struct ProducedArtifact {
    std::string kind;
    std::string url;
    std::optional<std::string> mime;
    std::optional<std::string> id;
};

struct ChatResult {
    std::string text;
    std::string modelId;
    gateway::TokenUsage usage;
    /// The response's `kestrivel` object, passed on unchanged.
    Json kestrivel = Json::object();
    std::vector<ProducedArtifact> artifacts;
};

/// Whether a "/models" entry id names a runtime mode.
bool isRuntimeModelEntryId(const std::string& id);
/// The rows of a "/models" answer (entries that are runtime modes).
std::vector<gateway::KestrivelModeRow> modeRowsFromModelsList(const Json& body);
/// The class entries of a classes answer ({classes} or {data}; a bare text becomes {class}).
Json classEntriesOf(const Json& body);

/// The chat request body, as sent.
Json buildChatBody(const ChatRequest& request);
/// The headers the request's extras add to a chat call.
net::Headers extrasHeaders(const Json& extras);

/// Reads a whole chat completion into `result` (text, model, usage, metadata) and the artifacts of its
/// content; throws the user's message when it is not a completion.
void readChatCompletion(const std::string& raw, ChatResult& result, std::vector<ProducedArtifact>& contentArtifacts);
/// The answer's artifacts: those its metadata lists, then those of its content, each once.
std::vector<ProducedArtifact> answerArtifacts(const Json& kestrivel, std::vector<ProducedArtifact> contentArtifacts);

/// A streamed answer, folded into one as each event arrives: only the text, the artifacts, the last
/// model and usage and the merged metadata are kept, never the events themselves.
class ChatStreamFold {
public:
    ChatStreamFold(const ChatRequest& request, ChatResult& result, std::vector<ProducedArtifact>& contentArtifacts);

    /// Takes the next bytes of the stream; complete lines are read at once.
    void feed(std::string_view bytes);
    /// Reads a last line left without its line break.
    void finish();

private:
    void line(std::string_view raw);

    const std::function<void(std::string_view)>& m_onToken;
    const std::function<void(const Json&)>& m_onProgress;
    ChatResult& m_result;
    std::vector<ProducedArtifact>& m_contentArtifacts;
    std::string m_pending;
};

} // namespace zornes::runtime
