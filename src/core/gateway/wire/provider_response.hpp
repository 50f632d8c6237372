#pragma once
// Reading a provider's HTTP response: the status check every format shares
// (a failure becomes ProviderQuotaError or ProviderError with the label and
// status first, so it can be classified by its text) and the event-stream
// reader of streamed answers. Core thread.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace zornes::gateway {

/// Passes a successful response; otherwise reads its body and throws
/// ProviderQuotaError ("[label] 429: body") for a 429 naming a quota marker,
/// else ProviderError ("[label] status statusText: body"), the body cut to 400 characters.
boost::asio::awaitable<void> checkProviderResponse(const std::string& label, net::HttpResponse& response,
                                                   const CancelSignal& signal);

/// The rest of the body; a cancellation throws CancelledError("Aborted").
boost::asio::awaitable<std::string> readBody(net::HttpResponse& response, const CancelSignal& signal);

/// The error a failed response gives, its body already read.
[[noreturn]] void throwProviderFailure(const std::string& label, int status, const std::string& statusText,
                                       const std::string& body);

/// Reads the body of a streamed response as server-sent events and hands
/// the JSON payload of each "data" event to `onPayload`, in order. Empty data,
/// "[DONE]" and payloads that are not JSON are skipped. The signal is tested
/// before every read (CancelledError "Aborted"); a body cut off mid-way throws
/// net::NetworkError. The connection is closed however reading ends.
boost::asio::awaitable<void> readEventStream(net::HttpResponse& response, const CancelSignal& signal,
                                             const std::function<void(const Json& payload)>& onPayload);

} // namespace zornes::gateway
