/*
 * Plays a local chat runtime over the loopback fake server: a responder computes each answer from
 * the request and from state that tests set at any moment. The setters and the responder run on
 * different threads, so they share that state under one mutex, and a change applies from the next
 * answer built. The responder routes by path, and chat completions go on to a second step that
 * takes the lock again. Only that chat step checks the access key.
 */
#include "fakes/fake_runtime.hpp"

namespace zornes::fakes {

Json runtimeErrorBody(const std::string& code, const std::string& message)
{
    return Json{{"error", Json{{"code", code}, {"message", message}, {"type", "kestrivel_error"}}}};
}

// The server member is already listening when this body runs, so the modes are filled in before
// the responder that reads them is installed. The responder captures `this`.
FakeRuntime::FakeRuntime()
{
    m_modes = {{"kestrivel/auto", ""}, {"kestrivel/fast", ""}, {"kestrivel/deep", ""}, {"kestrivel/code", "code"},
               {"kestrivel/judge", "judge"}, {"kestrivel/text", "text"}, {"kestrivel/image", "image"}};
    m_server.setResponder([this](const RecordedRequest& request) { return answer(request); });
}

// Filters a snapshot of the server's own record by path alone, so chats that were refused or had a
// wrong key are included. The server guards that record itself, so `m_mutex` is not needed.
std::vector<RecordedRequest> FakeRuntime::chatRequests() const
{
    std::vector<RecordedRequest> out;
    for (auto& request : m_server.requests())
        if (request.path == "/v1/chat/completions")
            out.push_back(request);
    return out;
}

void FakeRuntime::setModes(std::vector<FakeRuntimeMode> modes)
{
    std::lock_guard lock(m_mutex);
    m_modes = std::move(modes);
}

void FakeRuntime::setAccessKey(std::string key)
{
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
}

// A second call for the same model replaces its code. The entry's presence decides the refusal, so
// even an empty code refuses.
void FakeRuntime::refuseModel(std::string wireModel, std::string code)
{
    std::lock_guard lock(m_mutex);
    m_refusals[std::move(wireModel)] = std::move(code);
}

void FakeRuntime::setReply(std::string text, int chunks)
{
    std::lock_guard lock(m_mutex);
    m_reply = std::move(text);
    // At least one chunk, because chat() divides by this number.
    m_chunks = std::max(1, chunks);
}

void FakeRuntime::setSlowness(std::chrono::milliseconds beforeStatus, std::chrono::milliseconds betweenChunks)
{
    std::lock_guard lock(m_mutex);
    m_beforeStatus = beforeStatus;
    m_betweenChunks = betweenChunks;
}

void FakeRuntime::setGarbage(bool garbage)
{
    std::lock_guard lock(m_mutex);
    m_garbage = garbage;
}

void FakeRuntime::setHealthy(bool healthy)
{
    std::lock_guard lock(m_mutex);
    m_healthy = healthy;
}

// Replaces the whole list; without an id the list becomes empty and answers name no artifacts.
void FakeRuntime::setArtifact(std::optional<std::string> id, std::string bytes, std::string mime)
{
    std::vector<FakeRuntimeArtifact> artifacts;
    if (id)
        artifacts.push_back({std::move(*id), std::move(bytes), std::move(mime), {}});
    setArtifacts(std::move(artifacts));
}

void FakeRuntime::setArtifacts(std::vector<FakeRuntimeArtifact> artifacts)
{
    std::lock_guard lock(m_mutex);
    m_artifacts = std::move(artifacts);
}

void FakeRuntime::setLog(std::function<void(const std::string& line)> log)
{
    std::lock_guard lock(m_mutex);
    m_log = std::move(log);
}

ScriptedResponse FakeRuntime::answer(const RecordedRequest& request)
{
    std::unique_lock lock(m_mutex);
    // The log callback runs with `m_mutex` held, so it must not call this object's setters: the
    // mutex is not recursive and the call would deadlock.
    if (m_log) {
        // A body that is not JSON parses to a discarded value, which is_object() rejects, so a
        // bodiless GET is logged without a model.
        const Json body = request.json();
        std::string line = request.method + " " + request.path;
        if (body.is_object() && body.contains("model") && body["model"].is_string())
            line += " model=" + body["model"].get<std::string>();
        if (auto auth = request.header("Authorization"))
            line += std::string(" key=") + (*auth == "Bearer " + m_key ? "accepted" : "refused");
        m_log(line);
    }
    if (request.path == "/healthz" || request.path == "/health" || request.path == "/ready")
        return m_healthy ? ScriptedResponse::json(200, Json{{"status", "ok"}, {"service", "kestrivel"}})
                         : ScriptedResponse::json(503, Json{{"status", "starting"}});
    if (request.method == "GET" && request.path == "/v1/models") {
        Json data = Json::array();
        // Being unhealthy changes only this list and the health answer; classes, artifacts and
        // chat still work.
        if (m_healthy) {
            for (const auto& mode : m_modes) {
                // A mode without a class is listed with a null class, while the classes route
                // below leaves it out.
                Json k = Json{{"class", mode.modeClass.empty() ? Json() : Json(mode.modeClass)},
                              {"availability", mode.availability}};
                if (!mode.why.empty())
                    k["why"] = mode.why;
                data.push_back(Json{{"id", mode.id}, {"object", "model"}, {"kestrivel", k}});
            }
        }
        // Listed in either state and without a `kestrivel` object, so a client has to tell the
        // runtime's modes from other models by that object.
        data.push_back(Json{{"id", "some-other-model"}, {"object", "model"}});
        return ScriptedResponse::json(200, Json{{"object", "list"}, {"data", data}});
    }
    if (request.method == "GET" && request.path == "/v1/kestrivel/classes") {
        Json classes = Json::array();
        for (const auto& mode : m_modes)
            if (!mode.modeClass.empty())
                classes.push_back(Json{{"class", mode.modeClass}, {"availability", mode.availability}});
        return ScriptedResponse::json(200, Json{{"classes", classes}});
    }
    if (request.method == "GET" && request.path.rfind("/v1/artifacts/", 0) == 0) {
        // 14 is the length of "/v1/artifacts/", so "/v1/artifacts/a1" gives "a1". With duplicate
        // ids the first artifact is served.
        std::string id = request.path.substr(14);
        for (const auto& artifact : m_artifacts)
            if (artifact.id == id)
                return ScriptedResponse::text(200, artifact.bytes, {{"Content-Type", artifact.mime}});
        return ScriptedResponse::json(410, runtimeErrorBody("artifact_expired", "artifact_expired"));
    }
    if (request.method == "POST" && request.path == "/v1/chat/completions") {
        // chat() locks the same non-recursive mutex, so it has to be released first. A setter may
        // run in between, and chat() then sees the new state.
        lock.unlock();
        return chat(request);
    }
    return ScriptedResponse::json(404, runtimeErrorBody("not_found", "no such route: " + request.path));
}

// Checks run in a fixed order: key, body shape, refused model, garbage, then the normal answer.
// The 401 and 400 answers leave at once; the later ones wait `m_beforeStatus`.
ScriptedResponse FakeRuntime::chat(const RecordedRequest& request)
{
    std::lock_guard lock(m_mutex);
    if (request.header("Authorization").value_or("") != "Bearer " + m_key)
        return ScriptedResponse::json(401, runtimeErrorBody("invalid_api_key", "The access key was not accepted."));
    const Json body = request.json();
    if (!body.is_object() || !body.contains("model") || !body["model"].is_string())
        return ScriptedResponse::json(400, runtimeErrorBody("bad_request", "A chat request names its model."));
    const std::string model = body["model"].get<std::string>();
    if (auto refusal = m_refusals.find(model); refusal != m_refusals.end()) {
        auto response = ScriptedResponse::json(503, runtimeErrorBody(refusal->second, refusal->second + ": refused " + model));
        response.statusDelay = m_beforeStatus;
        return response;
    }
    if (m_garbage) {
        auto response = ScriptedResponse::text(200, "<html>not a chat completion</html>", {{"Content-Type", "application/json"}});
        response.statusDelay = m_beforeStatus;
        return response;
    }
    const std::string mode = request.header("kestrivel-mode").value_or("");
    Json meta = Json{{"resolved_mode", mode}, {"decision_id", "dec-1"}, {"detected", Json{{"from", "header"}}}};
    if (!m_artifacts.empty()) {
        Json named = Json::array();
        for (const auto& artifact : m_artifacts)
            named.push_back(Json{{"id", artifact.id}, {"kind", "image"},
                                 {"url", artifact.url.empty() ? "/v1/artifacts/" + artifact.id : artifact.url},
                                 {"mime", artifact.mime}});
        meta["artifacts"] = named;
    }
    // The answer's model name comes from the mode header, not from the model requested: "code"
    // gives "fake-code", no header gives "fake-auto".
    const std::string concrete = "fake-" + (mode.empty() ? std::string("auto") : mode);
    const Json usage = Json{{"prompt_tokens", 12}, {"completion_tokens", 8}, {"total_tokens", 20}};
    ScriptedResponse response;
    if (body.value("stream", false)) {
        std::vector<Json> events;
        // A progress event comes first and has no `choices`, so a client must accept events
        // without them.
        events.push_back(Json{{"model", concrete}, {"kestrivel", Json{{"progress", Json{{"stage", "admitted"}}}}}});
        const size_t size = m_reply.size();
        // Rounded up, so there are never more pieces than asked: 50 bytes in 4 chunks gives a step
        // of 13 and pieces of 13, 13, 13 and 11. A short reply may give fewer: 5 bytes in 4 gives
        // 2, 2 and 1. An empty reply makes the step 0, but the loop then never starts.
        const size_t step = (size + static_cast<size_t>(m_chunks) - 1) / static_cast<size_t>(m_chunks);
        for (size_t at = 0; at < size; at += step)
            events.push_back(Json{{"model", concrete},
                                  {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", m_reply.substr(at, step)}}}}})}});
        // Usage and the runtime's metadata, artifacts included, travel only in this closing event,
        // so a client that stops reading early misses them.
        events.push_back(Json{{"model", concrete}, {"choices", Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})},
                              {"usage", usage}, {"kestrivel", meta}});
        response = ScriptedResponse::sseJson(events, m_betweenChunks);
    } else {
        response = ScriptedResponse::json(
            200, Json{{"id", "chatcmpl-fake"},
                      {"object", "chat.completion"},
                      {"model", concrete},
                      {"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", m_reply}}},
                                                    {"finish_reason", "stop"}}})},
                      {"usage", usage},
                      {"kestrivel", meta}});
    }
    response.statusDelay = m_beforeStatus;
    return response;
}

} // namespace zornes::fakes
