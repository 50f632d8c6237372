#include "core/runtime/runtime_client.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/wake_list.hpp"
#include "core/runtime/data_url.hpp"
#include "core/runtime/runtime_errors.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

namespace zornes::runtime {

namespace asio = boost::asio;
using gateway::KestrivelModeRow;

namespace {

constexpr std::string_view RUNTIME_CLIENT_LOG = "[kestrivelRuntime]";
constexpr int MAX_RATE_RETRIES = 3;

/// Awaits `operation` so that cancelling `signal` ends it with CancelledError.
template <class T>
asio::awaitable<T> guarded(CancelSignal signal, asio::awaitable<T> operation)
{
    try {
        co_return co_await runCancellable(signal, std::move(operation));
    } catch (const boost::system::system_error&) {
        if (signal && signal->cancelled())
            throw gateway::CancelledError(signal->reason());
        throw;
    }
}

void throwIfCancelled(const CancelSignal& signal)
{
    if (signal && signal->cancelled())
        throw gateway::CancelledError(signal->reason());
}

std::optional<std::string> text(const Json& object, const char* key)
{
    return textField(object, key);
}

const Json& member(const Json& object, const char* key)
{
    static const Json none;
    if (!object.is_object())
        return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

std::vector<std::string> textList(const Json& value)
{
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

std::string withoutTrailingSlash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

bool isRuntimeModelEntryId(const std::string& id)
{
    return id == "kestrivel" || id.rfind("kestrivel/", 0) == 0;
}

std::string audioFormat(const Json& attachment, const std::string& url)
{
    std::string mime = text(attachment, "mime").value_or("");
    if (mime.empty() && url.rfind("data:", 0) == 0) {
        auto end = url.find_first_of(";,");
        if (end != std::string::npos)
            mime = url.substr(5, end - 5);
    }
    if (auto slash = mime.find('/'); slash != std::string::npos && slash + 1 < mime.size()) {
        std::string subtype = js::lowerForMatching(mime.substr(slash + 1));
        if (subtype.rfind("x-", 0) == 0)
            subtype = subtype.substr(2);
        if (!subtype.empty())
            return subtype;
    }
    std::string filename = text(attachment, "filename").value_or("");
    if (auto dot = filename.rfind('.'); dot != std::string::npos && dot + 1 < filename.size())
        return js::lowerForMatching(filename.substr(dot + 1));
    return "wav";
}

/// Text and artifacts of a message content (a text or a list of parts).
void readContent(const Json& content, std::string& out, std::vector<ProducedArtifact>& artifacts)
{
    if (content.is_string()) {
        out += content.get<std::string>();
        return;
    }
    if (!content.is_array())
        return;
    for (const auto& part : content) {
        if (part.is_string()) {
            out += part.get<std::string>();
            continue;
        }
        if (!part.is_object())
            continue;
        if (auto t = text(part, "text"))
            out += *t;
        else if (auto c = text(part, "content"))
            out += *c;
        auto take = [&](const char* kind, std::initializer_list<const char*> keys, const char* mimeKey) {
            for (const char* key : keys) {
                const Json& holder = member(part, key);
                if (auto url = text(holder, "url")) {
                    ProducedArtifact artifact{kind, *url, text(member(part, mimeKey), "mime"), std::nullopt};
                    artifacts.push_back(std::move(artifact));
                    return true;
                }
            }
            return false;
        };
        if (take("image", {"image_url", "image"}, "image_url") || take("audio", {"audio", "audio_url", "input_audio"}, "audio") ||
            take("video", {"video", "video_url"}, "video"))
            continue;
        const Json& file = member(part, "file");
        auto url = text(file, "url");
        if (!url)
            url = text(file, "file_data");
        if (url)
            artifacts.push_back(ProducedArtifact{"document", *url, text(part, "mime"), std::nullopt});
    }
}

std::vector<ProducedArtifact> metaArtifacts(const Json& meta)
{
    std::vector<ProducedArtifact> out;
    const Json& list = member(meta, "artifacts");
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        auto url = text(item, "url");
        if (!url || url->empty())
            continue;
        out.push_back(ProducedArtifact{text(item, "kind").value_or("document"), *url, text(item, "mime"), text(item, "id")});
    }
    return out;
}

std::vector<ProducedArtifact> mergeArtifacts(std::vector<ProducedArtifact> first, const std::vector<ProducedArtifact>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    std::vector<ProducedArtifact> out;
    std::set<std::string> seen;
    for (auto& artifact : first) {
        if (artifact.url.empty())
            continue;
        std::string identity = artifact.id ? "id:" + *artifact.id : "url:" + artifact.url;
        if (!seen.insert(identity).second)
            continue;
        out.push_back(std::move(artifact));
    }
    return out;
}

gateway::TokenUsage readUsage(const Json& usage)
{
    gateway::TokenUsage out;
    auto number = [&](const char* key) -> std::optional<int64_t> {
        const Json& value = member(usage, key);
        if (value.is_number())
            return clampedInteger(value);
        return std::nullopt;
    };
    out.inputTokens = number("prompt_tokens");
    out.outputTokens = number("completion_tokens");
    out.totalTokens = number("total_tokens");
    return out;
}

std::string mebibytes(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes >= MEBIBYTE ? std::to_string(bytes / MEBIBYTE) + " MiB" : std::to_string(bytes) + " bytes";
}

const js::JsRegex& rateLimitPattern()
{
    static const js::JsRegex pattern = js::JsRegex::compile(R"(RESOURCE_EXHAUSTED|\b429\b|quota)", "i").value();
    return pattern;
}

/// A streamed answer, folded into one as each event arrives: only the text, the artifacts, the
/// last model and usage and the merged metadata are kept, never the events themselves.
struct StreamFold {
    std::function<void(std::string_view)> onToken;
    std::function<void(const Json&)> onProgress;
    ChatResult& result;
    std::vector<ProducedArtifact>& contentArtifacts;
    std::string pending;

    void line(std::string_view raw)
    {
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        if (!raw.starts_with("data:"))
            return;
        std::string rest = js::jsTrim(raw.substr(5));
        if (rest.empty() || rest == "[DONE]")
            return;
        Json event = parseJsonOrDiscarded(rest);
        if (event.is_discarded() || !event.is_object())
            return;
        const Json& kestrivel = member(event, "kestrivel");
        const Json& progress = member(kestrivel, "progress");
        if (!progress.is_null() && onProgress)
            onProgress(progress);
        const Json& choices = member(event, "choices");
        if (choices.is_array() && !choices.empty()) {
            const Json& content = member(member(choices[0], "delta"), "content");
            if (onToken && content.is_string() && !content.get_ref<const std::string&>().empty())
                onToken(content.get_ref<const std::string&>());
            readContent(content, result.text, contentArtifacts);
        }
        if (auto model = text(event, "model"))
            result.modelId = std::move(*model);
        if (member(event, "usage").is_object())
            result.usage = readUsage(event["usage"]);
        if (kestrivel.is_object() && !kestrivel.contains("progress"))
            for (auto& [key, value] : event["kestrivel"].items())
                result.kestrivel[key] = std::move(value);
    }

    void feed(std::string_view bytes)
    {
        pending.append(bytes);
        std::string_view rest(pending);
        for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
            line(rest.substr(0, lf));
            rest.remove_prefix(lf + 1);
        }
        pending.erase(0, pending.size() - rest.size());
    }

    void finish()
    {
        if (!pending.empty())
            line(std::exchange(pending, {}));
    }
};

} // namespace

/// The one detection in flight. It runs on its own, with a cancel source of its own, for as long
/// as anybody waits for it: a waiter that is cancelled leaves, the others keep waiting.
struct RuntimeClient::Detection {
    CancelSignal cancel = CancelSource::create();
    bool done = false;
    std::optional<std::string> found;
    std::exception_ptr failure;
    int waiting = 0;
    WakeList waiters;
};

std::vector<KestrivelModeRow> modeRowsFromModelsList(const Json& body)
{
    std::vector<KestrivelModeRow> rows;
    const Json& data = member(body, "data");
    if (!data.is_array())
        return rows;
    const auto builtIns = gateway::builtInKestrivelModeRows();
    for (const auto& entry : data) {
        auto id = text(entry, "id");
        if (!id || !isRuntimeModelEntryId(*id))
            continue;
        const Json& k = member(entry, "kestrivel");
        auto builtIn = std::find_if(builtIns.begin(), builtIns.end(), [&](const auto& row) { return row.id == *id; });
        const KestrivelModeRow* known = builtIn == builtIns.end() ? nullptr : &*builtIn;
        const auto spec = gateway::parseKestrivelModeId(*id);
        KestrivelModeRow row;
        row.id = *id;
        row.known = known != nullptr;
        if (k.is_object() && k.contains("class")) {
            std::string c = k["class"].is_string() ? js::lowerForMatching(js::jsTrim(k["class"].get<std::string>())) : "";
            row.modeClass = (c == "detect" || c == "none" || c == "null") ? "" : c;
        } else {
            row.modeClass = spec.modeClass;
        }
        const gateway::KestrivelClassInfo* info = gateway::findKestrivelClass(row.modeClass);
        row.name = text(k, "name").value_or(known ? known->name : *id);
        row.description = text(k, "description").value_or(known ? known->description : info ? std::string(info->description) : "");
        row.disposition = text(k, "disposition").value_or(spec.disposition);
        auto listOr = [&](const char* key, std::vector<std::string> fallback) {
            const Json& value = member(k, key);
            return value.is_array() ? textList(value) : fallback;
        };
        std::vector<std::string> allowed, accepts{"text"}, endpoints{"chat"};
        std::string produces = "text";
        if (info) {
            accepts.clear();
            endpoints.clear();
            for (const auto& d : gateway::kestrivelDispositions())
                if (gateway::kestrivelClassAllows(info->id, d))
                    allowed.push_back(d);
            for (auto a : info->accepts)
                accepts.emplace_back(a);
            for (auto e : info->endpoints)
                endpoints.emplace_back(e);
            produces = std::string(info->produces);
        } else {
            allowed = gateway::kestrivelDispositions();
        }
        row.dispositions = listOr("dispositions", allowed);
        row.accepts = listOr("accepts", accepts);
        row.produces = text(k, "produces").value_or(produces);
        row.endpoints = listOr("endpoints", endpoints);
        std::string availability = text(k, "availability").value_or("ready");
        static const std::set<std::string> AVAILABILITIES = {"ready", "admittable", "cloud", "unavailable"};
        row.availability = AVAILABILITIES.contains(availability) ? availability : "ready";
        row.gate = text(k, "gate");
        row.why = text(k, "why");
        rows.push_back(std::move(row));
    }
    return rows;
}

Json buildChatBody(const ChatRequest& request)
{
    const auto spec = gateway::parseKestrivelModeId(request.modelId);
    Json messages = Json::array();
    if (request.systemInstruction && !request.systemInstruction->empty())
        messages.push_back(Json{{"role", "system"}, {"content", *request.systemInstruction}});
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", request.prompt}});
    for (const auto& url : request.imageUrls)
        if (!url.empty())
            parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    if (gateway::attachmentCount(request.attachments) > 0) {
        for (const auto& attachment : *request.attachments) {
            auto url = text(attachment, "url");
            if (!url || url->empty())
                continue;
            std::string kind = text(attachment, "kind").value_or("");
            if (kind == "image") {
                parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", *url}}}});
            } else if (kind == "audio") {
                auto comma = url->find(',');
                std::string data = comma == std::string::npos ? *url : url->substr(comma + 1);
                parts.push_back(Json{{"type", "input_audio"},
                                     {"input_audio", Json{{"data", data}, {"format", audioFormat(attachment, *url)}}}});
            } else if (kind == "video" || kind == "document") {
                std::string mime = text(attachment, "mime").value_or(kind == "video" ? "video/mp4" : "application/octet-stream");
                Json file = Json::object();
                if (auto name = text(attachment, "filename"))
                    file["filename"] = *name;
                file["file_data"] = *url;
                parts.push_back(Json{{"type", "file"}, {"mime", mime}, {"file", file}});
            }
        }
    }
    messages.push_back(Json{{"role", "user"}, {"content", parts}});

    Json body = Json::object();
    body["model"] = spec.wireId;
    body["messages"] = messages;
    body["stream"] = request.stream;
    body["temperature"] = request.temperature.value_or(DEFAULT_TEMPERATURE);
    body["max_tokens"] = request.maxTokens.value_or(DEFAULT_MAX_TOKENS);
    auto accept = textList(member(request.extras, "accept"));
    if (!accept.empty()) {
        Json modalities = Json::array({"text"});
        for (const auto& kind : accept)
            modalities.push_back(kind);
        body["modalities"] = modalities;
    }
    if (auto cluster = text(request.extras, "cluster"); cluster && !cluster->empty())
        body["cluster"] = *cluster;
    if (member(request.extras, "persist") == Json(true))
        body["persist"] = true;
    return body;
}

std::vector<std::string> autoDetectCandidates(const std::string& savedBase)
{
    std::vector<std::string> raw = {savedBase,
                                    std::string(DEFAULT_BASE_URL),
                                    "http://localhost:8088/v1",
                                    "http://[::1]:8088/v1",
                                    "http://localhost:8787/v1",
                                    "http://127.0.0.1:8787/v1",
                                    "http://localhost:11434/v1",
                                    "http://127.0.0.1:11434/v1"};
    std::vector<std::string> out;
    for (const auto& candidate : raw) {
        std::string base = normalizeKestrivelBaseUrl(candidate);
        if (std::find(out.begin(), out.end(), base) == out.end())
            out.push_back(base);
    }
    return out;
}

RuntimeClient::RuntimeClient(RuntimeClientDeps deps) : m_deps(std::move(deps))
{
    if (!m_deps.sleep)
        m_deps.sleep = gateway::timerSleeper();
}

RuntimeClient::~RuntimeClient()
{
    *m_alive = false;
    if (m_detection)
        m_detection->cancel->cancel();
}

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

asio::awaitable<ChatResult> RuntimeClient::chat(ChatRequest request)
{
    std::string base = m_deps.connection.baseUrl();
    std::string origin = m_deps.connection.origin();
    const auto spec = gateway::parseKestrivelModeId(request.modelId);
    const std::string body = co_await encodeChatBody(request);
    const ChatWaits waits = m_deps.waits ? m_deps.waits() : ChatWaits{};

    net::Headers extraHeaders;
    const Json& extras = request.extras;
    if (auto accept = textList(member(extras, "accept")); !accept.empty()) {
        std::string joined;
        for (size_t i = 0; i < accept.size(); ++i)
            joined += (i ? "," : "") + accept[i];
        extraHeaders.emplace_back("kestrivel-accept", joined);
    }
    if (auto intent = text(extras, "intent"))
        extraHeaders.emplace_back("kestrivel-intent", *intent);
    if (auto cluster = text(extras, "cluster"))
        extraHeaders.emplace_back("kestrivel-cluster", *cluster);
    if (member(extras, "persist") == Json(true))
        extraHeaders.emplace_back("kestrivel-persist", "1");
    if (member(extras, "inline") == Json(true))
        extraHeaders.emplace_back("kestrivel-inline", "1");
    if (member(extras, "trace") == Json(true))
        extraHeaders.emplace_back("kestrivel-trace", "on");
    if (auto split = text(extras, "tierSplit"))
        extraHeaders.emplace_back("kestrivel-tier-split", *split);

    bool detected = false;
    int rateRetries = 0;
    std::optional<net::HttpResponse> answer;
    // Four attempts at most, plus the one resend after a detection found the runtime.
    for (int attempt = 0; attempt < 5 && !answer; ++attempt) {
        throwIfCancelled(request.signal);
        net::HttpRequest http;
        http.method = "POST";
        http.url = withoutTrailingSlash(base) + "/chat/completions";
        http.headers = baseHeaders(spec.header, request.apiKey ? request.apiKey : m_deps.connection.keyFor(origin));
        http.headers.insert(http.headers.end(), extraHeaders.begin(), extraHeaders.end());
        http.body = body;
        http.firstByteTimeout = request.stream ? waits.firstByte : waits.reply;
        http.idleTimeout = waits.idle;
        http.redirectScope = net::RedirectScope::SameOrigin;
        http.bodyLimit = m_deps.replyLimit;
        std::optional<net::HttpResponse> response;
        std::optional<net::NetworkError> failure;
        try {
            response = co_await guarded(request.signal,
                                        m_deps.http.fetch(std::move(http), request.stream ? net::BodyMode::Streamed
                                                                                          : net::BodyMode::Buffered));
        } catch (const net::NetworkError& e) {
            failure = e;
        }
        if (!response) {
            throwIfCancelled(request.signal);
            // A runtime that took the request may be working on it: a time-out or an oversized
            // answer fails as itself, and only a failure to connect looks for the runtime elsewhere.
            if (!isConnectFailure(*failure))
                throw gateway::ProviderError(runtimeNetworkFailureText(*failure, origin));
            std::string notRunning = runtimeNotRunningText(origin);
            if (!detected) {
                detected = true;
                log::info(RUNTIME_CLIENT_LOG, "runtime not reachable at {}; auto-detecting", origin);
                if (auto found = co_await autoDetect(request.signal, DetectedBase::SaveIfUnset)) {
                    if (found->saved) {
                        base = found->baseUrl;
                        origin = urlOrigin(base).value_or(std::string(DEFAULT_ORIGIN));
                        continue;
                    }
                    notRunning += " A Kestrivel Runtime answers at " + found->baseUrl +
                                  "; Auto Detect in Settings switches to it.";
                }
            }
            setConnected(false);
            throw gateway::ProviderError(notRunning);
        }
        setConnected(true);
        if (response->ok()) {
            answer = std::move(response);
            break;
        }
        std::string errorBody = co_await guarded(request.signal, response->text());
        KestrivelErrorInfo info =
            parseKestrivelError(parseJsonOrDiscarded(errorBody), errorBody.empty() ? response->statusText : errorBody);
        const std::string formatted = formatKestrivelError(info);
        bool rateLimited = response->status == 429 || rateLimitPattern().test(info.message + " " + errorBody);
        if (rateLimited && rateRetries < MAX_RATE_RETRIES) {
            auto wait = std::chrono::milliseconds(2000 << rateRetries);
            ++rateRetries;
            log::info(RUNTIME_CLIENT_LOG, "rate limited by the runtime; retrying in {} ms", wait.count());
            co_await guarded(request.signal, m_deps.sleep(wait));
            continue;
        }
        throw gateway::ProviderError(rewriteKestrivelError(formatted, origin));
    }
    if (!answer)
        throw gateway::ProviderError(rewriteKestrivelError("", origin));

    ChatResult result;
    std::vector<ProducedArtifact> contentArtifacts;
    const bool eventStream = answer->header("Content-Type").value_or("").find("event-stream") != std::string::npos;
    try {
        if (request.stream && eventStream) {
            StreamFold fold{request.onToken, request.onProgress, result, contentArtifacts, {}};
            while (auto piece = co_await guarded(request.signal, answer->nextChunk()))
                fold.feed(*piece);
            fold.finish();
        } else {
            std::string raw = co_await guarded(request.signal, answer->text());
            Json json = parseJsonOrDiscarded(raw);
            if (json.is_discarded() || !json.is_object())
                throw gateway::ProviderError("Kestrivel Runtime answered with something that is not a chat completion.");
            const Json& choices = member(json, "choices");
            if (choices.is_array() && !choices.empty()) {
                const Json& message = member(choices[0], "message");
                readContent(message.is_object() ? member(message, "content") : member(member(choices[0], "delta"), "content"),
                            result.text, contentArtifacts);
            }
            if (auto model = text(json, "model"))
                result.modelId = *model;
            result.usage = readUsage(member(json, "usage"));
            if (member(json, "kestrivel").is_object())
                result.kestrivel = json["kestrivel"];
            if (request.stream && request.onToken && !result.text.empty())
                request.onToken(result.text);
        }
    } catch (const net::NetworkError& e) {
        throw gateway::ProviderError("Kestrivel Runtime broke off its answer (" + std::string(e.what()) + ").");
    }
    result.artifacts = mergeArtifacts(metaArtifacts(result.kestrivel), contentArtifacts);
    if (result.text.empty() && result.artifacts.empty())
        throw gateway::ProviderError("Kestrivel Runtime returned an empty completion.");
    if (result.modelId.empty())
        result.modelId = spec.wireId;
    co_return result;
}

asio::awaitable<FetchedArtifact> RuntimeClient::fetchArtifact(const ProducedArtifact& artifact, CancelSignal signal,
                                                              std::size_t byteLimit)
{
    const std::string origin = m_deps.connection.origin();
    auto tooLarge = [&] {
        return gateway::ProviderError("Kestrivel Runtime sent an artifact larger than the " + mebibytes(byteLimit) +
                                      " left for this answer's artifacts; it was not kept.");
    };
    if (artifact.url.rfind("data:", 0) == 0) {
        auto decoded = decodeDataUrl(artifact.url);
        if (!decoded)
            throw gateway::ProviderError("Kestrivel Runtime sent an artifact that could not be read.");
        if (decoded->bytes.size() > byteLimit)
            throw tooLarge();
        co_return FetchedArtifact{std::move(decoded->bytes), artifact.mime.value_or(decoded->mime)};
    }
    net::HttpRequest http;
    http.url = artifact.url.rfind("/", 0) == 0 && artifact.url.rfind("//", 0) != 0 ? origin + artifact.url : artifact.url;
    // An answer may name any address: only the runtime's own origin is asked, and only it gets the key.
    const auto named = urlOrigin(http.url);
    if (named != origin)
        throw gateway::ProviderError("Kestrivel Runtime named an artifact at " + named.value_or("an address that is not a URL") +
                                     ", not at its own origin " + origin + "; it was not fetched.");
    if (auto key = m_deps.connection.keyFor(origin))
        http.headers.emplace_back("Authorization", "Bearer " + *key);
    http.redirectScope = net::RedirectScope::SameOrigin;
    http.bodyLimit = byteLimit;
    http.errorBodyLimit = std::min<std::size_t>(byteLimit, 64 * 1024);
    std::optional<net::HttpResponse> response;
    try {
        response = co_await guarded(signal, m_deps.http.fetch(std::move(http)));
    } catch (const net::NetworkError& e) {
        throwIfCancelled(signal);
        if (e.failure() == net::NetworkFailure::TooLarge)
            throw tooLarge();
        throw gateway::ProviderError(runtimeNetworkFailureText(e, origin));
    }
    if (response->status == 410)
        throw gateway::ProviderError("artifact_expired: " + *kestrivelFixText("artifact_expired"));
    std::string bytes = co_await guarded(signal, response->text());
    if (!response->ok()) {
        auto info = parseKestrivelError(parseJsonOrDiscarded(bytes),
                                        std::to_string(response->status) + " " + response->statusText);
        throw gateway::ProviderError(rewriteKestrivelError(formatKestrivelError(info), origin));
    }
    std::string mime = response->header("Content-Type").value_or(artifact.mime.value_or("application/octet-stream"));
    co_return FetchedArtifact{std::move(bytes), mime};
}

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
        response = co_await guarded(signal, m_deps.http.fetch(std::move(http)));
    } catch (const net::NetworkError& e) {
        throwIfCancelled(signal);
        if (isConnectFailure(e))
            setConnected(false);
        throw gateway::ProviderError(runtimeNetworkFailureText(e, origin));
    }
    setConnected(true);
    std::string body = co_await guarded(signal, response->text());
    if (!response->ok()) {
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
    if (rows.empty())
        co_return gateway::builtInKestrivelModeRows();
    if (m_deps.kv) {
        Json cache = Json::object();
        cache["at"] = m_deps.sources.nowMillis ? m_deps.sources.nowMillis() : 0;
        Json list = Json::array();
        for (const auto& row : rows)
            list.push_back(gateway::kestrivelModeRowToJson(row));
        cache["rows"] = list;
        if (!m_deps.kv->set(std::string(gateway::KESTRIVEL_MODES_CACHE_KEY), cache.dump()))
            log::warn(RUNTIME_CLIENT_LOG, "failed to persist discovered modes");
    }
    co_return rows;
}

asio::awaitable<DiscoveredClasses> RuntimeClient::discoverClasses(CancelSignal signal)
{
    Json body = co_await discoveryGet("/kestrivel/classes", signal);
    DiscoveredClasses out;
    out.envelope = body;
    const Json& list = member(body, "classes").is_array() ? body["classes"] : member(body, "data");
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (entry.is_string())
                out.classes.push_back(Json{{"class", entry}});
            else if (text(entry, "class"))
                out.classes.push_back(entry);
        }
    }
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

asio::awaitable<bool> RuntimeClient::probe(std::string rawBase, CancelSignal signal)
{
    const std::string base = normalizeKestrivelBaseUrl(rawBase);
    const auto origin = urlOrigin(base);
    if (!origin)
        co_return false;
    // Any local server may answer a health check; only the runtime lists its own modes.
    net::HttpRequest http;
    http.url = base + "/models";
    http.headers = baseHeaders("auto", m_deps.connection.keyFor(*origin));
    http.connectTimeout = PROBE_TIMEOUT;
    http.totalTimeout = PROBE_TIMEOUT;
    http.maxRedirects = 0;
    http.bodyLimit = 1024u * 1024u;
    http.errorBodyLimit = 4096;
    Json body;
    try {
        net::HttpResponse response = co_await guarded(signal, m_deps.http.fetch(std::move(http)));
        if (!response.ok())
            co_return false;
        body = parseJsonOrDiscarded(co_await guarded(signal, response.text()));
    } catch (const gateway::CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return false;
    }
    const Json& data = member(body, "data");
    if (data.is_array())
        for (const auto& entry : data)
            if (auto id = text(entry, "id"); id && isRuntimeModelEntryId(*id))
                co_return true;
    co_return false;
}

asio::awaitable<std::optional<FoundRuntime>> RuntimeClient::autoDetect(CancelSignal signal, DetectedBase use)
{
    auto found = co_await sharedDetection(signal);
    if (!found)
        co_return std::nullopt;
    if (*found == m_deps.connection.baseUrl() || use == DetectedBase::Save || !m_deps.connection.baseSetByUser()) {
        if (*found != m_deps.connection.baseUrl())
            m_deps.connection.setDetectedBaseUrl(*found);
        log::info(RUNTIME_CLIENT_LOG, "runtime found at {}", urlOrigin(*found).value_or(*found));
        setConnected(true);
        co_return FoundRuntime{*found, true};
    }
    log::info(RUNTIME_CLIENT_LOG, "a runtime answers at {}; the base set in Settings is kept",
              urlOrigin(*found).value_or(*found));
    co_return FoundRuntime{*found, false};
}

asio::awaitable<std::optional<std::string>> RuntimeClient::sharedDetection(CancelSignal signal)
{
    throwIfCancelled(signal);
    auto executor = co_await asio::this_coro::executor;
    auto detection = m_detection;
    if (!detection) {
        detection = m_detection = std::make_shared<Detection>();
        asio::co_spawn(executor, runDetection(detection, m_alive), asio::detached);
    }

    // The last waiter to leave before the detection ends stops it, so a later caller starts afresh.
    struct Leave {
        RuntimeClient& client;
        std::shared_ptr<Detection> detection;
        ~Leave()
        {
            if (--detection->waiting > 0 || detection->done)
                return;
            if (client.m_detection == detection)
                client.m_detection.reset();
            detection->cancel->cancel();
        }
    };
    ++detection->waiting;
    Leave leave{*this, detection};
    CancelSource::Registration wake;
    if (signal)
        wake = signal->onCancel([detection](const std::string&) { detection->waiters.wakeAll(); });
    while (!detection->done && !(signal && signal->cancelled()))
        co_await detection->waiters.waitUntil(executor, asio::steady_timer::time_point::max());
    if (!detection->done)
        throw gateway::CancelledError(signal->reason());
    if (detection->failure)
        std::rethrow_exception(detection->failure);
    co_return detection->found;
}

asio::awaitable<void> RuntimeClient::runDetection(std::shared_ptr<Detection> detection, std::shared_ptr<bool> alive)
{
    try {
        detection->found = co_await probeCandidates(detection->cancel);
    } catch (...) {
        detection->failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (!detection->found && !detection->failure)
        setConnected(false);
    detection->done = true;
    if (m_detection == detection)
        m_detection.reset();
    detection->waiters.wakeAll();
}

asio::awaitable<std::optional<std::string>> RuntimeClient::probeCandidates(CancelSignal signal)
{
    const std::string saved = m_deps.connection.baseUrl();
    for (const auto& candidate : m_deps.candidates ? m_deps.candidates(saved) : autoDetectCandidates(saved)) {
        throwIfCancelled(signal);
        if (co_await probe(candidate, signal))
            co_return normalizeKestrivelBaseUrl(candidate);
    }
    co_return std::nullopt;
}

} // namespace zornes::runtime
