// The chat call, artifact fetches and mode and class discovery of `RuntimeClient`; probing and
// auto-detection are in runtime_detection.cpp. Core thread only.
#include "core/runtime/runtime_client.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/cancellable.hpp"
#include "core/runtime/data_url.hpp"
#include "core/runtime/runtime_detection.hpp"
#include "core/runtime/runtime_errors.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace zornes::runtime {

namespace asio = boost::asio;
using gateway::KestrivelModeRow;

namespace {

constexpr std::string_view RUNTIME_CLIENT_LOG = "[kestrivelRuntime]";
// Retries after the first rate-limited answer, so one call can be rate limited four times before
// it fails.
constexpr int MAX_RATE_RETRIES = 3;

std::string withoutTrailingSlash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// Compiled on first use and then shared. The word boundaries let "HTTP 429" match but not "14290".
const js::JsRegex& rateLimitPattern()
{
    static const js::JsRegex pattern = js::JsRegex::compile(R"(RESOURCE_EXHAUSTED|\b429\b|quota)", "i").value();
    return pattern;
}

} // namespace

// Rounds down to whole mebibytes: 1,572,864 bytes give "1 MiB", while 1,048,575 stay "1048575
// bytes".
std::string mebibytes(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes >= MEBIBYTE ? std::to_string(bytes / MEBIBYTE) + " MiB" : std::to_string(bytes) + " bytes";
}

RuntimeClient::RuntimeClient(RuntimeClientDeps deps) : m_deps(std::move(deps))
{
    if (!m_deps.sleep)
        m_deps.sleep = gateway::timerSleeper();
}

RuntimeClient::~RuntimeClient()
{
    *m_alive = false;
    // A detection may outlast the client: cancelling asks it to stop, and the shared flag cleared
    // above tells it that the client's members are gone.
    if (m_detection)
        m_detection->cancel->cancel();
}

// Records the time of every check but reports only changes. The state starts as not connected, so
// a first failure calls no one. The new state is stored before the callback, which therefore sees
// it through connected().
void RuntimeClient::setConnected(bool connected)
{
    m_checkedAt = m_deps.sources.nowMillis ? m_deps.sources.nowMillis() : 0;
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (m_deps.onReachability)
        m_deps.onReachability(connected);
}

net::Headers RuntimeClient::baseHeaders(const std::string& modeHeader, const std::optional<std::string>& key) const
{
    net::Headers headers = {{"Content-Type", "application/json"}};
    // An empty key counts as none; the request then goes out without an Authorization header.
    if (key && !key->empty())
        headers.emplace_back("Authorization", "Bearer " + *key);
    headers.emplace_back("kestrivel-mode", modeHeader);
    headers.emplace_back("kestrivel-app", m_deps.connection.appName());
    headers.emplace_back("kestrivel-scope", "user");
    return headers;
}

asio::awaitable<std::string> RuntimeClient::encodeChatBody(ChatRequest& request)
{
    // The attachments' data URLs may make the body a hundred megabytes: it is built and written on
    // the encoder, from a copy of the fields it reads (the prompt moves there; nothing else needs it).
    auto input = std::make_shared<ChatRequest>();
    // The signal, key and token callback stay behind, as the encoder has no use for them. The
    // shared copy keeps the input alive for the worker even if the waiting coroutine goes away.
    input->modelId = request.modelId;
    input->prompt = std::move(request.prompt);
    input->systemInstruction = request.systemInstruction;
    input->imageUrls = request.imageUrls;
    input->attachments = request.attachments;
    input->temperature = request.temperature;
    input->maxTokens = request.maxTokens;
    input->stream = request.stream;
    input->extras = request.extras;
    auto encoding = m_encoder.run([input] { return dumpJson(buildChatBody(*input)); });
    co_return co_await std::move(encoding);
}

// Encodes the body once, then sends it until an answer with a success status arrives or an error
// is final. Two things lead to another attempt: a failed connection followed by a detection that
// saved a new base, and a rate limit with retries left. The successful answer is then read as a
// stream or as a whole, and its artifacts are gathered last.
asio::awaitable<ChatResult> RuntimeClient::chat(ChatRequest request)
{
    // Kept as locals because a detection may replace both in the middle of the call; URL, key
    // lookup and error texts must then all follow the new pair.
    std::string base = m_deps.connection.baseUrl();
    std::string origin = m_deps.connection.origin();
    const auto spec = gateway::parseKestrivelModeId(request.modelId);
    const std::string body = co_await encodeChatBody(request);
    const ChatWaits waits = m_deps.waits ? m_deps.waits() : ChatWaits{};

    const net::Headers extraHeaders = extrasHeaders(request.extras);

    bool detected = false;
    int rateRetries = 0;
    std::optional<net::HttpResponse> answer;
    // Four attempts at most, plus the one resend after a detection found the runtime.
    for (int attempt = 0; attempt < 5 && !answer; ++attempt) {
        gateway::throwIfCancelled(request.signal);
        net::HttpRequest http;
        http.method = "POST";
        http.url = withoutTrailingSlash(base) + "/chat/completions";
        // A key given with the request wins. Otherwise the key is looked up on each attempt, so
        // that after a detection it is the one belonging to the new origin.
        http.headers = baseHeaders(spec.header, request.apiKey ? request.apiKey : m_deps.connection.keyFor(origin));
        http.headers.insert(http.headers.end(), extraHeaders.begin(), extraHeaders.end());
        http.body = body;
        // An unstreamed answer may send its first byte only when the whole reply is ready, so it
        // gets the longer wait: by default 300 seconds instead of 120.
        http.firstByteTimeout = request.stream ? waits.firstByte : waits.reply;
        http.idleTimeout = waits.idle;
        http.redirectScope = net::RedirectScope::SameOrigin;
        http.bodyLimit = m_deps.replyLimit;
        std::optional<net::HttpResponse> response;
        // The language forbids co_await inside a catch handler, so the failure is stored and
        // handled after the try block, where the detection can be awaited.
        std::optional<net::NetworkError> failure;
        try {
            response = co_await gateway::cancellable(
                request.signal,
                m_deps.http.fetch(std::move(http), request.stream ? net::BodyMode::Streamed : net::BodyMode::Buffered));
        } catch (const net::NetworkError& e) {
            failure = e;
        }
        if (!response) {
            // A cancelled request can also surface as a network failure; checking first reports it
            // as a cancellation and starts no detection.
            gateway::throwIfCancelled(request.signal);
            // A runtime that took the request may be working on it: a time-out or an oversized
            // answer fails as itself, and only a failure to connect looks for the runtime elsewhere.
            if (!isConnectFailure(*failure))
                throw gateway::ProviderError(runtimeNetworkFailureText(*failure, origin));
            std::string notRunning = runtimeNotRunningText(origin);
            // One detection per call: if the base it found cannot be reached either, the call
            // fails here.
            if (!detected) {
                detected = true;
                log::info(RUNTIME_CLIENT_LOG, "runtime not reachable at {}; auto-detecting", origin);
                if (auto found = co_await autoDetect(request.signal, DetectedBase::SaveIfUnset)) {
                    // An unsaved base is only proposed in the error text; the request is not sent
                    // to an address the user did not choose.
                    if (found->saved) {
                        base = found->baseUrl;
                        origin = urlOrigin(base).value_or(std::string(DEFAULT_ORIGIN));
                        continue;
                    }
                    notRunning += " A Kestrivel Runtime answers at " + found->baseUrl +
                                  "; Auto Detect in Settings switches to it.";
                }
            }
            // Reached only when no connection was made and no new base was taken up. A time-out
            // throws earlier and leaves the reachability as it was.
            setConnected(false);
            throw gateway::ProviderError(notRunning);
        }
        // An error status also proves that something answers, so this comes before the status is
        // looked at.
        setConnected(true);
        if (response->ok()) {
            answer = std::move(response);
            break;
        }
        std::string errorBody = co_await gateway::cancellable(request.signal, response->text());
        KestrivelErrorInfo info =
            parseKestrivelError(parseJsonOrDiscarded(errorBody), errorBody.empty() ? response->statusText : errorBody);
        const std::string formatted = formatKestrivelError(info);
        // The text is tested as well as the status, so an error 500 whose body mentions a quota is
        // also waited out.
        bool rateLimited = response->status == 429 || rateLimitPattern().test(info.message + " " + errorBody);
        if (rateLimited && rateRetries < MAX_RATE_RETRIES) {
            // Doubles with each retry: 2000, 4000, then 8000 ms, 14 seconds in all. The shift uses
            // the count before it is raised.
            auto wait = std::chrono::milliseconds(2000 << rateRetries);
            ++rateRetries;
            log::info(RUNTIME_CLIENT_LOG, "rate limited by the runtime; retrying in {} ms", wait.count());
            co_await gateway::cancellable(request.signal, m_deps.sleep(wait));
            continue;
        }
        throw gateway::ProviderError(rewriteKestrivelError(formatted, origin));
    }
    // At most four attempts can end in another round (one detection, three rate waits), so the
    // fifth answers or throws; this check guards the dereferences below.
    if (!answer)
        throw gateway::ProviderError(rewriteKestrivelError("", origin));

    ChatResult result;
    std::vector<ProducedArtifact> contentArtifacts;
    // A runtime may answer a streaming request with plain JSON, so the reading follows the
    // answer's content type as well as the request.
    const bool eventStream = answer->header("Content-Type").value_or("").find("event-stream") != std::string::npos;
    try {
        if (request.stream && eventStream) {
            // The fold writes into the result and the artifact list as pieces arrive, so both are
            // complete only after finish().
            ChatStreamFold fold(request, result, contentArtifacts);
            while (auto piece = co_await gateway::cancellable(request.signal, answer->nextChunk()))
                fold.feed(*piece);
            fold.finish();
        } else {
            std::string raw = co_await gateway::cancellable(request.signal, answer->text());
            readChatCompletion(raw, result, contentArtifacts);
            // A caller that asked for a stream still gets its text through the callback, here in
            // one piece.
            if (request.stream && request.onToken && !result.text.empty())
                request.onToken(result.text);
        }
    } catch (const net::NetworkError& e) {
        throw gateway::ProviderError("Kestrivel Runtime broke off its answer (" + std::string(e.what()) + ").");
    }
    // Joins the artifacts named in the runtime's own fields with those found in the content, so it
    // must follow the complete reading of the body.
    result.artifacts = answerArtifacts(result.kestrivel, std::move(contentArtifacts));
    // An answer with artifacts but no text is valid; only one with neither is an error.
    if (result.text.empty() && result.artifacts.empty())
        throw gateway::ProviderError("Kestrivel Runtime returned an empty completion.");
    if (result.modelId.empty())
        result.modelId = spec.wireId;
    co_return result;
}

// Inline data is decoded on the spot; anything else is requested from the runtime. The limit
// applies both ways, and passing it throws ArtifactTooLargeError, which a caller can tell from
// other failures.
asio::awaitable<FetchedArtifact> RuntimeClient::fetchArtifact(const ProducedArtifact& artifact, CancelSignal signal,
                                                              std::size_t byteLimit)
{
    const std::string origin = m_deps.connection.origin();
    auto tooLarge = [&] {
        return ArtifactTooLargeError("Kestrivel Runtime sent an artifact larger than the " + mebibytes(byteLimit) +
                                     " left for this answer's artifacts; it was not kept.");
    };
    if (artifact.url.rfind("data:", 0) == 0) {
        auto decoded = decodeDataUrl(artifact.url);
        if (!decoded)
            throw gateway::ProviderError("Kestrivel Runtime sent an artifact that could not be read.");
        // Measured on the decoded bytes, not on the longer base64 text.
        if (decoded->bytes.size() > byteLimit)
            throw tooLarge();
        co_return FetchedArtifact{std::move(decoded->bytes), artifact.mime.value_or(decoded->mime)};
    }
    net::HttpRequest http;
    // "/files/a.png" is put behind the origin. "//host/a.png" also starts with a slash but names a
    // host, so it stays as it is and has to pass the origin check.
    http.url = artifact.url.rfind("/", 0) == 0 && artifact.url.rfind("//", 0) != 0 ? origin + artifact.url : artifact.url;
    // An answer may name any address: only the runtime's own origin is asked, and only it gets the key.
    const auto named = urlOrigin(http.url);
    // A URL without a readable origin compares unequal too, so it is refused like a foreign one.
    if (named != origin)
        throw gateway::ProviderError("Kestrivel Runtime named an artifact at " + named.value_or("an address that is not a URL") +
                                     ", not at its own origin " + origin + "; it was not fetched.");
    if (auto key = m_deps.connection.keyFor(origin))
        http.headers.emplace_back("Authorization", "Bearer " + *key);
    // Keeps redirects within the origin just checked; otherwise one could lead the request
    // elsewhere after the check.
    http.redirectScope = net::RedirectScope::SameOrigin;
    http.bodyLimit = byteLimit;
    // An error body is read only for its message, so 65,536 bytes are enough, or fewer when the
    // artifact limit is lower.
    http.errorBodyLimit = std::min<std::size_t>(byteLimit, 64 * 1024);
    std::optional<net::HttpResponse> response;
    try {
        response = co_await gateway::cancellable(signal, m_deps.http.fetch(std::move(http)));
    } catch (const net::NetworkError& e) {
        gateway::throwIfCancelled(signal);
        if (e.failure() == net::NetworkFailure::TooLarge)
            throw tooLarge();
        throw gateway::ProviderError(runtimeNetworkFailureText(e, origin));
    }
    // Gets its own text before the body is read, since the status alone says that the artifact has
    // expired.
    if (response->status == 410)
        throw gateway::ProviderError("artifact_expired: " + *kestrivelFixText("artifact_expired"));
    std::string bytes = co_await gateway::cancellable(signal, response->text());
    if (!response->ok()) {
        auto info = parseKestrivelError(parseJsonOrDiscarded(bytes),
                                        std::to_string(response->status) + " " + response->statusText);
        throw gateway::ProviderError(rewriteKestrivelError(formatKestrivelError(info), origin));
    }
    // The answer's header wins over the type the artifact was announced with; for inline data
    // above it is the other way round.
    std::string mime = response->header("Content-Type").value_or(artifact.mime.value_or("application/octet-stream"));
    co_return FetchedArtifact{std::move(bytes), mime};
}

// The shared GET of mode and class discovery: returns parsed JSON or throws a ProviderError with
// readable text, and updates the reachability on the way. Connecting and the whole exchange are
// both held to the same 4 seconds.
asio::awaitable<Json> RuntimeClient::discoveryGet(const std::string& path, CancelSignal signal)
{
    const std::string origin = m_deps.connection.origin();
    net::HttpRequest http;
    http.url = withoutTrailingSlash(m_deps.connection.baseUrl()) + path;
    http.headers = baseHeaders("auto", m_deps.connection.keyFor(origin));
    http.connectTimeout = DISCOVERY_TIMEOUT;
    http.totalTimeout = DISCOVERY_TIMEOUT;
    http.redirectScope = net::RedirectScope::SameOrigin;
    http.bodyLimit = 8u * 1024u * 1024u;
    std::optional<net::HttpResponse> response;
    try {
        response = co_await gateway::cancellable(signal, m_deps.http.fetch(std::move(http)));
    } catch (const net::NetworkError& e) {
        gateway::throwIfCancelled(signal);
        // Only a failed connection marks the runtime as gone; a slow or oversized answer leaves
        // the state unchanged.
        if (isConnectFailure(e))
            setConnected(false);
        throw gateway::ProviderError(runtimeNetworkFailureText(e, origin));
    }
    setConnected(true);
    std::string body = co_await gateway::cancellable(signal, response->text());
    if (!response->ok()) {
        // The status line, such as "404 Not Found", stands in when the body holds no usable error.
        auto info = parseKestrivelError(parseJsonOrDiscarded(body), std::to_string(response->status) + " " + response->statusText);
        throw gateway::ProviderError(formatKestrivelError(info));
    }
    Json json = parseJsonOrDiscarded(body);
    if (json.is_discarded())
        throw gateway::ProviderError("Kestrivel Runtime answered " + path + " with something that is not JSON.");
    co_return json;
}

asio::awaitable<std::vector<KestrivelModeRow>> RuntimeClient::discoverModes(CancelSignal signal)
{
    Json body = co_await discoveryGet("/models", signal);
    auto rows = modeRowsFromModelsList(body);
    // An answer without usable rows yields the built-in ones and leaves the cache alone, so modes
    // found earlier are not overwritten.
    if (rows.empty())
        co_return gateway::builtInKestrivelModeRows();
    if (m_deps.kv) {
        Json cache = Json::object();
        cache["at"] = m_deps.sources.nowMillis ? m_deps.sources.nowMillis() : 0;
        Json list = Json::array();
        for (const auto& row : rows)
            list.push_back(gateway::kestrivelModeRowToJson(row));
        cache["rows"] = list;
        // A failed save is only logged: the caller still gets the fresh rows, and the cache is
        // merely not renewed.
        if (!m_deps.kv->set(std::string(gateway::KESTRIVEL_MODES_CACHE_KEY), cache.dump()))
            log::warn(RUNTIME_CLIENT_LOG, "failed to persist discovered modes");
    }
    co_return rows;
}

asio::awaitable<DiscoveredClasses> RuntimeClient::discoverClasses(CancelSignal signal)
{
    Json body = co_await discoveryGet("/kestrivel/classes", signal);
    DiscoveredClasses out;
    // The whole answer is kept beside the extracted entries, so callers can read its other fields.
    // Unlike the modes, classes are not cached here.
    out.envelope = body;
    out.classes = classEntriesOf(body);
    co_return out;
}

std::vector<KestrivelModeRow> RuntimeClient::cachedModes() const
{
    return gateway::cachedKestrivelModeRows(m_deps.kv);
}

std::optional<gateway::DiscoveredKestrivelModes> RuntimeClient::discoveredModes() const
{
    return gateway::discoveredKestrivelModes(m_deps.kv);
}

void RuntimeClient::clearModeCache()
{
    if (m_deps.kv)
        m_deps.kv->remove(std::string(gateway::KESTRIVEL_MODES_CACHE_KEY));
}

} // namespace zornes::runtime
