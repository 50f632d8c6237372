/*
 * Carries a model call from request to reply over three wire families. `sendTurn` is the general
 * path: build the family's request, send it with retries, judge the status, then decode the body
 * as a stream or as one JSON document. `plainCall` is the simpler entry, one prompt in and text
 * out, and treats an empty answer as an error. Its OpenAI-style branch sends by itself instead of
 * through `sendTurn`, because it must see a refused response to choose a fallback. The output
 * token ceiling also sets how many bytes of a reply are accepted.
 */
#include "core/gateway/wire/provider_call.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/gateway/pacing/fetch_with_retry.hpp"
#include "core/gateway/wire/anthropic_format.hpp"
#include "core/gateway/wire/gemini_format.hpp"
#include "core/gateway/wire/openai_format.hpp"
#include "core/gateway/wire/provider_response.hpp"
#include "core/gateway/wire/wire_common.hpp"

#include <algorithm>

namespace zornes::gateway {

namespace asio = boost::asio;

// ---------------------------------------------------------------- helpers

namespace {

// Tested without regard to case against the body of a 404. "v1/completions" matches, while
// "v1/chat/completions" does not, because the text between the slashes differs.
constexpr const char* LEGACY_ROUTE_PATTERN = R"(not a chat model|v1\/completions)";

// The fallback is a function-local static, built once on first use, so the returned reference
// stays valid after the call; otherwise it refers to the context's own sources.
const Sources& sourcesOf(const CallContext& context)
{
    static const Sources system = Sources::system();
    return context.sources ? *context.sources : system;
}

FetchOptions fetchOptions(const CallContext& context, bool streaming)
{
    FetchOptions options;
    options.streaming = streaming;
    options.signal = context.signal;
    options.sources = context.sources;
    options.sleep = context.sleep;
    return options;
}

// `modelMaxOutput` reaches only the Gemini builder. The return after the switch covers a value
// that is no named enumerator; with no default label, a compiler can warn when a new family lacks
// a case.
net::HttpRequest buildRequest(WireFamily family, const ProviderTransport& transport, const WireRequest& request,
                              std::optional<int64_t> modelMaxOutput)
{
    switch (family) {
    case WireFamily::Gemini: return buildGeminiRequest(transport, request, modelMaxOutput);
    case WireFamily::OpenAi: return buildOpenAiRequest(transport, request);
    case WireFamily::Anthropic: return buildAnthropicRequest(transport, request);
    }
    return buildOpenAiRequest(transport, request);
}

WireReply parseReply(WireFamily family, const Json& body, int64_t nowMillis)
{
    switch (family) {
    case WireFamily::Gemini: return parseGeminiReply(body, nowMillis);
    case WireFamily::OpenAi: return parseOpenAiReply(body, nowMillis);
    case WireFamily::Anthropic: return parseAnthropicReply(body, nowMillis);
    }
    return parseOpenAiReply(body, nowMillis);
}

/// The output ceiling of one turn: the request's limit, else the family's default.
int64_t outputCeiling(WireFamily family, const WireRequest& request, std::optional<int64_t> modelMaxOutput)
{
    // For Gemini the model's own maximum comes between the request's limit and the constant. With
    // no request limit and a model maximum of 8,192 the ceiling is 8,192 here, while the other
    // families use their shared default.
    if (family == WireFamily::Gemini)
        return request.maxOutputTokens.value_or(modelMaxOutput.value_or(GEMINI_DEFAULT_MAX_TOKENS));
    return request.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS);
}

/// Feeds a streamed body to `decoder`, noting replaced bytes once.
template <class Decoder>
asio::awaitable<void> feed(Decoder& decoder, net::HttpResponse& response, const std::string& label,
                           const CallContext& context)
{
    // Stays empty for a decoder without `onEventText`. With one, such as `OpenAiStreamDecoder`, it
    // offers the raw event text, and a false answer means the decoder took nothing from it. Both
    // lambdas capture by reference, which holds because `feed` waits for the reader to finish
    // before its frame ends.
    std::function<bool(std::string_view)> shortcut;
    if constexpr (requires(std::string_view data) { decoder.onEventText(data); })
        shortcut = [&](std::string_view data) { return decoder.onEventText(data); };
    std::size_t replaced = co_await readEventStream(
        response, label, context.signal, [&](const Json& p) { decoder.onPayload(p, label); }, shortcut);
    // Reached only when the whole stream was read; an exception from the reader or the decoder
    // skips it.
    noteReplacedUtf8(label, replaced);
}

/// Reads a streamed body through the family's decoder.
asio::awaitable<WireReply> decodeStream(WireFamily family, net::HttpResponse& response, const std::string& label,
                                        const std::function<void(std::string_view)>& onText,
                                        const CallContext& context, int64_t nowMillis)
{
    // Each decoder lives in this coroutine's frame for the whole read, and `reply()` is asked only
    // after `feed` has finished. A family other than these two is read as OpenAI, the same default
    // `buildRequest` uses.
    if (family == WireFamily::Gemini) {
        GeminiStreamDecoder decoder(nowMillis, onText);
        co_await feed(decoder, response, label, context);
        co_return decoder.reply();
    }
    if (family == WireFamily::Anthropic) {
        AnthropicStreamDecoder decoder(nowMillis, onText);
        co_await feed(decoder, response, label, context);
        co_return decoder.reply();
    }
    OpenAiStreamDecoder decoder(nowMillis, onText);
    co_await feed(decoder, response, label, context);
    co_return decoder.reply();
}

/// A streamed body read whole; past its size limit or its idle wait it fails with the provider's texts.
asio::awaitable<WireReply> readStreamedReply(WireFamily family, net::HttpResponse& response, const std::string& label,
                                             int64_t outputTokens, const std::function<void(std::string_view)>& onText,
                                             const CallContext& context)
{
    std::optional<WireReply> reply;
    try {
        // The clock is read once, before the first event, so the decoder uses a single time for
        // the whole answer.
        reply = co_await decodeStream(family, response, label, onText, context, sourcesOf(context).nowMillis());
    } catch (const net::NetworkError& error) {
        // Has to throw: if it returned, the dereference below would read an empty optional.
        // Exceptions that are not a `NetworkError` pass through this handler unchanged.
        throwReplyFailure(label, replyByteLimit(outputTokens), error);
    }
    co_return std::move(*reply);
}

/// Sends and returns the raw response (retries applied, status unchecked). The
/// reply is read up to the size its output ceiling allows; redirects to
/// another host are not followed, so a key never leaves for it.
asio::awaitable<net::HttpResponse> send(net::HttpClient& client, net::HttpRequest request, const CallContext& context,
                                        bool streaming, const std::string& label, int64_t outputTokens)
{
    const std::size_t limit = replyByteLimit(outputTokens);
    request.connectTimeout = net::DEFAULT_CONNECT_TIMEOUT;
    // A buffered answer usually sends nothing until the model has finished, so its first byte is
    // given the time for a whole reply. A stream starts early and gets the first-byte timeout.
    request.firstByteTimeout = streaming ? context.timeouts.firstByte : context.timeouts.reply;
    request.idleTimeout = context.timeouts.idle;
    request.redirectScope = net::RedirectScope::SameOrigin;
    // Two separate caps: the answer's grows with the token ceiling, while an error body has a
    // fixed one, however long an answer was asked for.
    request.bodyLimit = limit;
    request.errorBodyLimit = ERROR_BODY_BYTES;
    FetchOptions options = fetchOptions(context, streaming);
    std::optional<net::HttpResponse> response;
    try {
        // The request is moved away here, so whatever the handler needs, such as `limit`, must be
        // held in a local of its own.
        response.emplace(co_await fetchWithRetry(client, std::move(request), options));
    } catch (const net::NetworkError& error) {
        throwReplyFailure(label, limit, error);
    }
    co_return std::move(*response);
}

// Parses the body as an answer whatever the status, so callers judge the status first. `response`
// is taken by reference and must outlive the coroutine, which callers ensure by awaiting it at
// once.
asio::awaitable<WireReply> readBufferedReply(WireFamily family, net::HttpResponse& response, const std::string& label,
                                             const CallContext& context)
{
    std::string body = co_await readBody(response, context.signal);
    co_return parseReply(family, parseReplyJson(label, body), sourcesOf(context).nowMillis());
}

// Doubles the limit, raises it to the floor if it is still below, then cuts it at the ceiling.
// Callers ask only when `limit` is under the ceiling, so a positive limit comes back larger and
// the second attempt has more room than the first.
int64_t reaskLimit(int64_t limit)
{
    return std::min(REASK_TOKEN_CEILING, std::max(2 * limit, REASK_TOKEN_FLOOR));
}

// One user message and no history or tools. `stream` is a separate argument because a caller with
// a token callback may still need a buffered request.
WireRequest plainRequest(const PlainCallOptions& options, bool stream)
{
    WireRequest request;
    request.messages.push_back({MessageRole::User, options.prompt});
    request.systemInstruction = options.systemInstruction;
    request.temperature = options.temperature;
    request.maxOutputTokens = options.maxOutputTokens;
    request.stream = stream;
    return request;
}

// The leading space lets callers append it directly and add the full stop themselves: "length"
// gives " (finish_reason: length)", and an empty reason adds nothing.
std::string reasonSuffix(const std::string& reason)
{
    return reason.empty() ? "" : " (finish_reason: " + reason + ")";
}

/// Finish and block reasons with which Gemini says it withheld an answer for safety.
bool isGeminiSafetyReason(const std::string& reason)
{
    return reason == "SAFETY" || reason == "PROHIBITED_CONTENT" || reason == "BLOCKLIST" || reason == "SPII" ||
           reason == "IMAGE_SAFETY";
}

/// The safety-filter text only when Gemini named a safety reason.
std::string geminiEmptyMessage(const std::string& reason)
{
    if (isGeminiSafetyReason(reason))
        return "Google returned an empty response (possible safety filter).";
    return "Google returned an empty response" + reasonSuffix(reason) + ".";
}

} // namespace

// ---------------------------------------------------------------- one turn

std::size_t replyByteLimit(int64_t outputTokens)
{
    // Negative counts become 0 before the cast; cast as they are, they would wrap to a huge
    // unsigned number.
    const auto tokens = static_cast<std::size_t>(std::max<int64_t>(0, outputTokens));
    // Tokens are capped before the multiplication, so a huge count can neither overflow nor pass
    // the maximum. With a base of 100, 10 bytes a token and a maximum of 155, the cap is 5 tokens,
    // so 9 tokens give 150: the division rounds down and the result may stay a little under the
    // maximum.
    const std::size_t ceilingTokens = (REPLY_BYTES_MAX - REPLY_BYTES_BASE) / REPLY_BYTES_PER_TOKEN;
    return REPLY_BYTES_BASE + std::min(tokens, ceilingTokens) * REPLY_BYTES_PER_TOKEN;
}

// `request.stream` decides both which timeout `send` applies and how the body is read; `onText` is
// used only for a stream. The arguments are references held across suspensions, so they must live
// until the returned awaitable completes.
asio::awaitable<WireReply> sendTurn(WireFamily family, net::HttpClient& client, const ProviderTransport& transport,
                                    const WireRequest& request, const std::function<void(std::string_view)>& onText,
                                    const CallContext& context, std::optional<int64_t> modelMaxOutput)
{
    net::HttpRequest http = buildRequest(family, transport, request, modelMaxOutput);
    // Computed from the same limits the request was built from, so the accepted reply size follows
    // what the model was allowed to write.
    const int64_t ceiling = outputCeiling(family, request, modelMaxOutput);
    auto response = co_await send(client, std::move(http), context, request.stream, transport.label, ceiling);
    // Judged before decoding, so that an error body is not read as an answer.
    co_await checkProviderResponse(transport.label, response, context.signal);
    if (request.stream)
        co_return co_await readStreamedReply(family, response, transport.label, ceiling, onText, context);
    co_return co_await readBufferedReply(family, response, transport.label, context);
}

// ---------------------------------------------------------------- plain calls

namespace {

asio::awaitable<PlainCallResult> callGemini(net::HttpClient& client, const ProviderTransport& transport,
                                            const PlainCallOptions& options, const CallContext& context)
{
    // The presence of a token callback is what turns streaming on.
    WireRequest request = plainRequest(options, static_cast<bool>(options.onToken));
    WireReply reply = co_await sendTurn(WireFamily::Gemini, client, transport, request, options.onToken, context,
                                        options.modelMaxOutput);
    if (reply.text.empty())
        throw ProviderError(geminiEmptyMessage(reply.finishReason));
    co_return PlainCallResult{reply.text, reply.usage, reply.finishReason};
}

asio::awaitable<PlainCallResult> callAnthropic(net::HttpClient& client, const ProviderTransport& transport,
                                               const PlainCallOptions& options, const CallContext& context)
{
    // The extra body belongs to tool calls only.
    ProviderTransport plain = transport;
    // `transport` is const, hence the copy. It stays in this frame until `sendTurn`, which takes
    // it by reference, has completed.
    plain.extraBody = nullptr;
    WireRequest request = plainRequest(options, static_cast<bool>(options.onToken));
    WireReply reply = co_await sendTurn(WireFamily::Anthropic, client, plain, request, options.onToken, context);
    if (reply.text.empty())
        throw ProviderError(transport.label + " returned an empty response.");
    co_return PlainCallResult{reply.text, reply.usage, reply.finishReason};
}

asio::awaitable<PlainCallResult> callLegacyCompletions(net::HttpClient& client, const ProviderTransport& transport,
                                                       const PlainCallOptions& options, const CallContext& context)
{
    // This endpoint takes a single prompt and no roles, so the system instruction is put in front
    // with a blank line between: "Be brief." and "Hi" become "Be brief.", an empty line, then
    // "Hi".
    std::string prompt = options.systemInstruction ? *options.systemInstruction + "\n\n" + options.prompt : options.prompt;
    Json body = {{"model", transport.remoteModelId},
                 {"prompt", prompt},
                 {"max_tokens", options.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS)},
                 {"temperature", options.temperature.value_or(DEFAULT_TEMPERATURE)}};
    mergeExtraBody(body, transport.extraBody);
    net::HttpRequest http;
    http.method = "POST";
    http.url = joinUrl(transport.baseUrl, "/completions");
    http.headers = openAiHeaders(transport);
    http.body = dumpJson(body);
    const int64_t ceiling = options.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS);
    auto response = co_await send(client, std::move(http), context, false, transport.label, ceiling);
    // The suffix in the label tells a failure of this fallback apart from one of the chat
    // endpoint.
    co_await checkProviderResponse(transport.label + " (legacy completions)", response, context.signal);
    Json answer = parseReplyJson(transport.label, co_await readBody(response, context.signal));
    std::string text;
    // Each level's type is checked before it is indexed, so an answer of another shape leaves
    // `text` empty and ends in the error below.
    if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() && !answer["choices"].empty() &&
        answer["choices"][0].is_object() && answer["choices"][0].contains("text") && answer["choices"][0]["text"].is_string())
        text = answer["choices"][0]["text"].get<std::string>();
    if (text.empty())
        throw ProviderError(transport.label + " returned an empty response.");
    std::optional<TokenUsage> usage;
    if (answer.is_object() && answer.contains("usage"))
        usage = usageOf(numberField(answer["usage"], "prompt_tokens"), numberField(answer["usage"], "completion_tokens"),
                        numberField(answer["usage"], "total_tokens"));
    co_return PlainCallResult{text, usage};
}

/// A buffered chat-completions call at `limit` tokens; the raw response is left for the caller to judge.
asio::awaitable<net::HttpResponse> sendOpenAiPlain(net::HttpClient& client, const ProviderTransport& transport,
                                                   const PlainCallOptions& options, int64_t limit,
                                                   const CallContext& context)
{
    WireRequest request = plainRequest(options, false);
    // Replaces the limit `plainRequest` copied from the options, because a re-ask passes a larger
    // one.
    request.maxOutputTokens = limit;
    co_return co_await send(client, buildOpenAiRequest(transport, request), context, false, transport.label, limit);
}

// Tries up to three routes: a stream when a callback is given, then a buffered chat call, then the
// legacy endpoint. An empty answer cut off by the token limit is asked again once, buffered and
// with a larger limit; reasoning models can spend the whole limit before writing any visible text.
asio::awaitable<PlainCallResult> callOpenAiStyle(net::HttpClient& client, const ProviderTransport& transport,
                                                 const PlainCallOptions& options, const CallContext& context)
{
    const int64_t limit = options.maxOutputTokens.value_or(DEFAULT_MAX_TOKENS);
    const std::string& label = transport.label;

    // Streamed first when asked; a refused stream falls through to a plain call.
    if (options.onToken) {
        WireRequest request = plainRequest(options, true);
        request.maxOutputTokens = limit;
        auto response = co_await send(client, buildOpenAiRequest(transport, request), context, true, label, limit);
        // Only an error status moves on to the plain call; a network failure has already thrown
        // inside `send`. Once the stream is accepted, each path in this block returns or throws,
        // so text already handed to the callback is not followed by a second answer.
        if (response.ok()) {
            WireReply reply =
                co_await readStreamedReply(WireFamily::OpenAi, response, label, limit, options.onToken, context);
            if (!reply.text.empty())
                co_return PlainCallResult{reply.text, reply.usage, reply.finishReason};
            if (reply.finishReason == "length" && limit < REASK_TOKEN_CEILING) {
                auto again = co_await sendOpenAiPlain(client, transport, options, reaskLimit(limit), context);
                // A failed re-ask is an error here, unlike on the buffered path below, where the
                // first reply is kept.
                co_await checkProviderResponse(label, again, context.signal);
                WireReply longer = co_await readBufferedReply(WireFamily::OpenAi, again, label, context);
                if (longer.text.empty())
                    throw ProviderError(label + " returned an empty response (finish_reason: length).");
                // The empty stream gave the callback no text, so the longer answer is handed over
                // as a single piece and the callback still sees all of it.
                options.onToken(longer.text);
                co_return PlainCallResult{longer.text, longer.usage, longer.finishReason};
            }
            throw ProviderError(label + " returned an empty streamed response" + reasonSuffix(reply.finishReason) + ".");
        }
        // The refused stream is closed before the second request is sent; its body is not read.
        response.close();
    }

    auto response = co_await sendOpenAiPlain(client, transport, options, limit, context);
    if (!response.ok()) {
        // Read by hand because the text is needed twice, for the legacy test and for the failure
        // message.
        std::string body = co_await readBody(response, context.signal);
        static const js::JsRegex legacyRoute = js::JsRegex::compile(LEGACY_ROUTE_PATTERN, "i").value();
        // Both conditions are needed, since a 404 may also mean an unknown model or a wrong base
        // URL. A 404 saying "This is not a chat model" goes to the legacy endpoint, and other
        // failures are reported as they are.
        if (response.status == 404 && legacyRoute.test(body))
            co_return co_await callLegacyCompletions(client, transport, options, context);
        throwProviderFailure(label, response, body);
    }
    WireReply reply = co_await readBufferedReply(WireFamily::OpenAi, response, label, context);
    // An `if`, not a loop, so a second empty answer is not asked again. A limit already at the
    // ceiling is not re-asked, since `reaskLimit` could not raise it.
    if (reply.text.empty() && reply.finishReason == "length" && limit < REASK_TOKEN_CEILING) {
        auto again = co_await sendOpenAiPlain(client, transport, options, reaskLimit(limit), context);
        // A failed re-ask is ignored: the first answer stands.
        if (again.ok())
            reply = co_await readBufferedReply(WireFamily::OpenAi, again, label, context);
    }
    // The reason quoted is that of the reply that stands: the second one if the re-ask succeeded,
    // else the first.
    if (reply.text.empty())
        throw ProviderError(label + " returned an empty response" + reasonSuffix(reply.finishReason) + ".");
    co_return PlainCallResult{reply.text, reply.usage, reply.finishReason};
}

} // namespace

// The OpenAI case leaves the switch for the shared return below, which also serves a value outside
// the named families, the same default as in `sendTurn`.
asio::awaitable<PlainCallResult> plainCall(WireFamily family, net::HttpClient& client,
                                           const ProviderTransport& transport, const PlainCallOptions& options,
                                           const CallContext& context)
{
    switch (family) {
    case WireFamily::Gemini: co_return co_await callGemini(client, transport, options, context);
    case WireFamily::Anthropic: co_return co_await callAnthropic(client, transport, options, context);
    case WireFamily::OpenAi: break;
    }
    co_return co_await callOpenAiStyle(client, transport, options, context);
}

} // namespace zornes::gateway
