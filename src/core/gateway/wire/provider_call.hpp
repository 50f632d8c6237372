#pragma once
// Sending one model turn to a provider and reading the answer, plain or
// streamed, in any of the three formats (`sendTurn`); and the plain model
// call built on it (`plainCall`): one prompt with an optional instruction,
// streamed when a token callback is given, with the empty-answer texts, the
// one-time re-ask of an answer cut short by its token limit and the legacy
// completions fallback. Every request goes through fetchWithRetry. Core thread.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/pacing/sleeper.hpp"
#include "core/gateway/wire/wire_types.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::gateway {

/// Largest limit of the re-ask after an answer that ran out of tokens.
inline constexpr int64_t REASK_TOKEN_CEILING = 64'000;
/// Smallest limit of that re-ask.
inline constexpr int64_t REASK_TOKEN_FLOOR = 8'000;

/// Bytes of a reply allowed per token of the call's output ceiling: a streamed
/// token arrives wrapped in an event of at most a few hundred bytes.
inline constexpr std::size_t REPLY_BYTES_PER_TOKEN = 1024;
/// Bytes of a reply allowed on top of that (headers of the answer, usage, tool calls).
inline constexpr std::size_t REPLY_BYTES_BASE = 1024 * 1024;
/// No reply is read past this, whatever the output ceiling.
inline constexpr std::size_t REPLY_BYTES_MAX = 256u * 1024u * 1024u;
/// Bytes of a refused reply read for its error text.
inline constexpr std::size_t ERROR_BODY_BYTES = 64 * 1024;

/// The most a reply to a call of `outputTokens` may hold.
std::size_t replyByteLimit(int64_t outputTokens);

/// How long a provider call waits. Defaults are generous: a buffered answer
/// comes only once the model has written all of it.
struct ProviderTimeouts {
    /// From a streamed request sent to its status line.
    std::chrono::milliseconds firstByte{120'000};
    /// From a buffered request sent to its status line.
    std::chrono::milliseconds reply{300'000};
    /// Silence allowed between two pieces of a reply.
    std::chrono::milliseconds idle{300'000};
};

/// How requests are sent: cancellation, waits, and the injectable clock, randomness and retry waits.
struct CallContext {
    CancelSignal signal;
    /// Call ids and retry jitter; the system's when null.
    const Sources* sources = nullptr;
    /// Waits between retries; a steady timer when empty.
    Sleeper sleep;
    ProviderTimeouts timeouts;
};

/// Sends one turn (streamed when `request.stream`, text pieces to `onText`)
/// and returns the parsed answer. A refused request throws ProviderQuotaError
/// or ProviderError, as does a reply past its size limit or its waits; a
/// stream cut off mid-way throws net::NetworkError.
boost::asio::awaitable<WireReply> sendTurn(WireFamily family, net::HttpClient& client,
                                           const ProviderTransport& transport, const WireRequest& request,
                                           const std::function<void(std::string_view)>& onText,
                                           const CallContext& context, std::optional<int64_t> modelMaxOutput = {});

struct PlainCallOptions {
    std::string prompt;
    std::optional<std::string> systemInstruction;
    std::optional<double> temperature;
    std::optional<int64_t> maxOutputTokens;
    /// The catalogue's output limit (the Gemini default when no option is given).
    std::optional<int64_t> modelMaxOutput;
    /// Its presence asks for streaming; receives each text piece as it arrives.
    std::function<void(std::string_view)> onToken;
};

struct PlainCallResult {
    std::string text;
    std::optional<TokenUsage> usage;
    /// The provider's last finish or stop reason; empty when none.
    std::string finishReason;
};

/// The plain call of one family. Empty answers fail with the provider's texts.
boost::asio::awaitable<PlainCallResult> plainCall(WireFamily family, net::HttpClient& client,
                                                  const ProviderTransport& transport, const PlainCallOptions& options,
                                                  const CallContext& context);

} // namespace zornes::gateway
