#pragma once
// Reading a provider's HTTP response: the status check every format shares
// (a failure becomes ProviderQuotaError or ProviderError with the label and
// status first, so it can be classified by its text), the JSON of a buffered
// answer, the event-stream reader of streamed answers, and the plain texts
// of a reply that was too big, too slow or not followed. Bytes that are not
// UTF-8 become U+FFFD and the text is kept. Core thread.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zornes::gateway {

/// Passes a successful response; otherwise reads its body and throws
/// ProviderQuotaError ("[label] 429: body") for a 429 naming a quota marker,
/// else ProviderError ("[label] status statusText: body"), the body cut to 400 characters.
boost::asio::awaitable<void> checkProviderResponse(const std::string& label, net::HttpResponse& response,
                                                   const CancelSignal& signal);

/// The rest of the body; a cancellation throws CancelledError("Aborted").
boost::asio::awaitable<std::string> readBody(net::HttpResponse& response, const CancelSignal& signal);

/// The error a failed response gives, its body already read. A redirect that
/// was not followed (it led to another host) says so instead of quoting its body.
[[noreturn]] void throwProviderFailure(const std::string& label, const net::HttpResponse& response,
                                       const std::string& body);

/// A buffered answer's JSON, bytes that are not UTF-8 replaced (one log
/// line); a body that is not JSON throws ProviderError "[label] the reply was
/// not valid JSON: " and its start, one nested too deep "[label] the reply was refused: ...".
Json parseReplyJson(const std::string& label, const std::string& body);

/// Logs once that a reply's invalid UTF-8 was replaced; nothing when `replaced` is 0.
void noteReplacedUtf8(const std::string& label, std::size_t replaced);

/// Reads the body of a streamed response as server-sent events and hands
/// the JSON payload of each "data" event to `onPayload`, in order. Empty data,
/// "[DONE]" and payloads that are not JSON are skipped, one nested too deep fails the reply
/// (ProviderError naming `label`); bytes that are not
/// UTF-8 become U+FFFD. The signal is tested before every read (CancelledError
/// "Aborted"); a body cut off mid-way throws net::NetworkError. The connection
/// is closed however reading ends. Returns how many ill-formed sequences were replaced.
/// `shortcut`, when given, is offered each event's trimmed data first: it reads what it
/// needs of an ordinary event straight from the text and returns true, or false to have
/// the event parsed whole and handed to `onPayload`. Events keep their order either way.
boost::asio::awaitable<std::size_t> readEventStream(net::HttpResponse& response, const std::string& label,
                                                    const CancelSignal& signal,
                                                    const std::function<void(const Json& payload)>& onPayload,
                                                    const std::function<bool(std::string_view data)>& shortcut = {});

/// "[label] the provider's reply exceeded N MB" for a body past `byteLimit`.
std::string replyTooLargeMessage(const std::string& label, std::size_t byteLimit);

/// A provider's texts for the network failures a reply can end in: past its
/// size limit, no status line in time ("[label] timed out: no answer from
/// label in N s"), silent between pieces ("[label] timed out: the reply from
/// label stalled for N s"). Other failures are thrown on unchanged.
[[noreturn]] void throwReplyFailure(const std::string& label, std::size_t byteLimit, const net::NetworkError& error);

} // namespace zornes::gateway
