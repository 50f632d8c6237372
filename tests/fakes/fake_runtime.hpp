#pragma once
// A fake local runtime on 127.0.0.1 for tests and the end-to-end runs: the
// loopback fake server answering as the runtime does: health ("/healthz"),
// modes ("/v1/models" with each mode's `kestrivel` object), classes
// ("/v1/kestrivel/classes"), chat completions (plain JSON or streamed events
// with a final `kestrivel` object, artifacts under "/v1/artifacts/<id>" or
// wherever a test has answers name them),
// refusals with the runtime's error bodies for chosen modes, a wrong key
// (401), slow answers and garbage. Responses queued on `server()` for a path
// come first. Thread-safe.

#include "core/foundation/json.hpp"
#include "fakes/fake_provider.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zornes::fakes {

struct FakeRuntimeMode {
    std::string id;
    /// Empty: no class.
    std::string modeClass;
    std::string availability = "ready";
    std::string why;
};

struct FakeRuntimeArtifact {
    std::string id;
    std::string bytes = "PNGDATA";
    std::string mime = "image/png";
    /// The URL answers name; "/v1/artifacts/<id>" when empty.
    std::string url;
};

class FakeRuntime {
public:
    FakeRuntime();

    /// "http://127.0.0.1:<port>"
    std::string origin() const { return m_server.baseUrl(); }
    /// origin + "/v1"
    std::string baseUrl() const { return origin() + "/v1"; }
    uint16_t port() const { return m_server.port(); }
    FakeProvider& server() { return m_server; }
    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    /// The chat requests received, in order.
    std::vector<RecordedRequest> chatRequests() const;

    /// The modes "/v1/models" lists (default: auto, fast, deep, code, judge, text, image).
    void setModes(std::vector<FakeRuntimeMode> modes);
    /// The key the runtime accepts ("kx-plain" unless told).
    void setAccessKey(std::string key);
    /// Chat requests for this wire model are refused with the code (status 503).
    void refuseModel(std::string wireModel, std::string code);
    /// The text of every answer (split into `chunks` events when streamed).
    void setReply(std::string text, int chunks = 4);
    /// A pause before each answer's status line and between its stream events.
    void setSlowness(std::chrono::milliseconds beforeStatus, std::chrono::milliseconds betweenChunks = {});
    /// Chat answers come back as text that is not JSON.
    void setGarbage(bool garbage);
    /// Health is refused (503) and "/v1/models" lists no runtime mode.
    void setHealthy(bool healthy);
    /// Every chat answer carries one image artifact served under "/v1/artifacts/<id>".
    void setArtifact(std::optional<std::string> id, std::string bytes = "PNGDATA", std::string mime = "image/png");
    /// Every chat answer names these artifacts, each served under "/v1/artifacts/<id>".
    void setArtifacts(std::vector<FakeRuntimeArtifact> artifacts);

    /// Told of each request with the mode it named and whether its key was accepted (never the key).
    void setLog(std::function<void(const std::string& line)> log);

private:
    ScriptedResponse answer(const RecordedRequest& request);
    ScriptedResponse chat(const RecordedRequest& request);

    mutable std::mutex m_mutex;
    std::vector<FakeRuntimeMode> m_modes;
    std::string m_key = "kx-plain";
    std::map<std::string, std::string> m_refusals;
    std::string m_reply = "Fake runtime answer: the local runtime wrote this.";
    int m_chunks = 4;
    std::chrono::milliseconds m_beforeStatus{0};
    std::chrono::milliseconds m_betweenChunks{0};
    bool m_garbage = false;
    bool m_healthy = true;
    std::vector<FakeRuntimeArtifact> m_artifacts;
    std::function<void(const std::string&)> m_log;
    /// Last, so its thread stops before the state its responder reads is gone.
    FakeProvider m_server;
};

/// The runtime's error body for a code: {"error": {"code", "message", "type"}}.
Json runtimeErrorBody(const std::string& code, const std::string& message);

} // namespace zornes::fakes
