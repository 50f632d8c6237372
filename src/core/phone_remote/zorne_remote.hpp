#pragma once
// `ZorneRemote`: the desktop's side of the phone remote. It owns the
// observable state (status, the running server's status, the last error),
// starts and stops the native remote server, joins its relay as "host",
// offers a WebRTC data channel "zorne-remote" to the phone that greets, and
// exchanges the channel's messages (remote_protocol.hpp) with it: prompts go
// to the prompt listeners, enhance requests to the enhance handler (paced and
// capped, so a phone cannot call models without end), run and
// mission progress go back to the phone. A heartbeat and the relay's
// "peer-left" notice end a pairing whose phone vanished. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "core/phone_remote/enhance_pacing.hpp"
#include "core/phone_remote/gst_worker.hpp"
#include "core/phone_remote/remote_protocol.hpp"
#include "net_server/async_mutex.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zornes::remote {
class RemoteState;
}

namespace zornes::phone_remote {

class SignalingSocket;
class WebRtcPeer;

inline constexpr std::string_view NO_SHELL_TEXT = "The mobile remote needs the desktop shell.";
inline constexpr std::string_view SIGNALING_ERROR_TEXT = "Signaling socket error.";
inline constexpr std::string_view ENHANCE_NOT_WIRED_TEXT = "Enhance not wired on host.";
inline constexpr std::string_view ENHANCE_FAILED_TEXT = "Enhance failed";

/// The service's observable state; every change merges into it.
struct ZorneRemoteState {
    /// "idle", "starting", "awaiting-pair", "connecting", "connected" or "error".
    std::string status = "idle";
    /// `RemoteServerStatus` of the started server.
    std::optional<Json> server;
    std::optional<std::string> error;

    /// {status, server?, error?}
    Json toJson() const;
};

struct ZorneRemoteOptions {
    /// The native remote's state; none outside the desktop shell.
    remote::RemoteState* native = nullptr;
    /// Where the server commands run (the servers' thread pool).
    boost::asio::any_io_executor serverPool;
    /// Where the peer connections' pipelines are built and torn down; none: the service starts its own.
    std::shared_ptr<GstWorker> gstreamer;
    /// The STUN server's host (port 19302), read at each offer; none or empty: no STUN server.
    std::function<std::string()> stunHost;
    /// Heartbeat: a ping this often while a phone is paired ...
    std::chrono::milliseconds pingInterval{5000};
    /// ... and a phone that answered pings once is gone after this long without a word.
    std::chrono::milliseconds silenceLimit{15000};
    /// After the relay's "peer-left", how long the phone has to show it is still there.
    std::chrono::milliseconds peerLeftGrace{3000};
    /// The pace and the hourly cap of the phone's enhance requests.
    EnhanceLimits enhanceLimits{};
};

class ZorneRemote {
public:
    using StateListener = std::function<void(const ZorneRemoteState&)>;
    using PromptListener = std::function<void(const std::string& prompt)>;
    /// A prompt in, the enhanced text out; throws to fail. `signal` is cancelled when a newer request
    /// supersedes this one or the pairing ends.
    using EnhanceHandler = std::function<boost::asio::awaitable<std::string>(std::string prompt, CancelSignal signal)>;

    ZorneRemote(boost::asio::any_io_executor executor, ZorneRemoteOptions options);
    ~ZorneRemote();

    ZorneRemote(const ZorneRemote&) = delete;
    ZorneRemote& operator=(const ZorneRemote&) = delete;

    const ZorneRemoteState& getState() const { return m_state; }
    /// Calls the listener now and after every change; returns the unsubscribe function.
    std::function<void()> subscribe(StateListener listener);
    /// Every "submit-prompt" text; returns the unsubscribe function.
    std::function<void()> onPrompt(PromptListener listener);
    void setEnhanceHandler(EnhanceHandler handler) { m_enhance = std::move(handler); }

    void publishRunState(const Json& runState);
    void publishMissionProgress(const Json& progress);
    void ackPrompt(std::string_view text);
    void notifyError(std::string_view text);
    /// Sends the message on the open channel (in chunks when it is large); otherwise drops it.
    void send(const Json& message);

    /// Starts the server and joins the relay (returns once joined); only from "idle" or "error".
    /// Starts and stops take turns: a stop that comes during a start runs once the start has ended,
    /// and that start leaves the relay alone.
    boost::asio::awaitable<void> start();
    /// Ends the pairing at once, stops the server; the status becomes "idle".
    boost::asio::awaitable<void> stop();
    /// Whether the desktop is on a relay now.
    bool relayJoined() const;
    /// The machine's IPv4 addresses the QR code may carry: {addresses, chosen}. Throws CoreError.
    boost::asio::awaitable<Json> addresses();
    /// Puts one of them into the running server's URLs (the QR code); the pairing goes on. Throws
    /// CoreError when the server is off or the address is not the machine's.
    boost::asio::awaitable<void> useAddress(std::string address);

private:
    void setState(const std::function<void(ZorneRemoteState&)>& change);
    void setStatus(std::string status);
    void connectSignaling(const Json& server);
    void handleSignal(const std::string& text);
    void beginOffer();
    void handleChannelMessage(const std::string& text);
    void handleEnhance(std::string prompt);
    /// Closes the current peer connection without any state change.
    void dropPeer();
    /// The phone of the current pairing is gone.
    void phoneGone();
    bool pairing() const { return m_state.status == "connecting" || m_state.status == "connected"; }
    void armHeartbeat();
    void armPeerLeftCheck();
    /// The running server's listener failed: the remote is off, with the cause.
    void serverFailed(const std::string& message);
    void leaveRelay();

    boost::asio::any_io_executor m_executor;
    ZorneRemoteOptions m_options;
    ZorneRemoteState m_state;
    std::map<uint64_t, std::shared_ptr<StateListener>> m_stateListeners;
    std::map<uint64_t, std::shared_ptr<PromptListener>> m_promptListeners;
    uint64_t m_nextListener = 1;
    EnhanceHandler m_enhance;
    /// Held by a start or a stop for its whole run; shared so that a suspended holder outlives nothing.
    std::shared_ptr<net_server::AsyncMutex> m_turn = std::make_shared<net_server::AsyncMutex>();
    /// Counts the stops asked for; a start that sees it change gives way.
    uint64_t m_stops = 0;

    /// Declared before the peer: its teardown runs on the worker, which joins last.
    std::shared_ptr<GstWorker> m_gstreamer;
    std::shared_ptr<SignalingSocket> m_socket;
    std::shared_ptr<WebRtcPeer> m_peer;
    /// The current peer's pipeline plays; until then a new greeting only waits (`m_greetingWaits`).
    bool m_peerReady = false;
    bool m_greetingWaits = false;
    /// The enhance request in flight (waiting for its turn or calling); a newer one or the pairing's end cancels it.
    CancelSignal m_enhanceInFlight;
    /// Kept across pairings, so pairing again does not reset the hour's count.
    EnhancePacing m_enhancePacing{m_options.enhanceLimits};
    ChunkJoiner m_joiner;
    uint64_t m_nextChunkId = 1;
    /// Bumped with every new peer connection; timers of an older one do nothing.
    uint64_t m_generation = 0;
    /// Messages heard from the current phone, and when the last one came.
    uint64_t m_heard = 0;
    std::chrono::steady_clock::time_point m_lastHeard;
    /// The current phone answers pings, so its silence means it is gone.
    bool m_phoneAnswers = false;
    boost::asio::steady_timer m_heartbeat;
    boost::asio::steady_timer m_peerLeft;
    /// A start waits on it until the relay socket opened or failed.
    boost::asio::steady_timer m_joined;
    /// Lives as long as the service; coroutines check it after each wait.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zornes::phone_remote
