#include "core/phone_remote/zorne_remote.hpp"

#include "core/foundation/exception_message.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/phone_remote/signaling_socket.hpp"
#include "core/phone_remote/stun_setting.hpp"
#include "core/phone_remote/webrtc_peer.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::phone_remote {

namespace asio = boost::asio;

namespace {

constexpr const char* ZORNE_REMOTE_LOG = "[ZorneRemote]";
/// The longest a start waits for the desktop's relay socket to open.
constexpr std::chrono::seconds JOIN_TIMEOUT{10};

/// Host candidates on the LAN address the phone reaches and on loopback (the ICE agent skips loopback
/// by itself).
std::vector<std::string> localAddressesOf(const std::optional<Json>& server)
{
    std::vector<std::string> addresses;
    if (server)
        if (auto lan = textField(*server, "lan_ip"); lan && !lan->empty())
            addresses.push_back(*lan);
    if (addresses.empty() || addresses.front() != "127.0.0.1")
        addresses.push_back("127.0.0.1");
    return addresses;
}

} // namespace

Json ZorneRemoteState::toJson() const
{
    Json out{{"status", status}};
    if (server)
        out["server"] = *server;
    if (error)
        out["error"] = *error;
    return out;
}

ZorneRemote::ZorneRemote(asio::any_io_executor executor, ZorneRemoteOptions options)
    : m_executor(executor), m_options(std::move(options)),
      m_gstreamer(m_options.gstreamer ? m_options.gstreamer : std::make_shared<GstWorker>()), m_heartbeat(executor),
      m_peerLeft(executor), m_joined(executor)
{
    if (m_options.native)
        m_options.native->set_failure_handler([executor, this, alive = std::weak_ptr<bool>(m_alive)](const std::string& message) {
            asio::post(executor, [this, alive, message] {
                if (auto still = alive.lock(); still && *still)
                    serverFailed(message);
            });
        });
}

ZorneRemote::~ZorneRemote()
{
    if (m_options.native)
        m_options.native->set_failure_handler({});
    *m_alive = false;
    m_joined.cancel();
    dropPeer();
    if (m_socket)
        m_socket->close();
}

// ---- state -------------------------------------------------------------------

std::function<void()> ZorneRemote::subscribe(StateListener listener)
{
    uint64_t id = m_nextListener++;
    auto shared = std::make_shared<StateListener>(std::move(listener));
    m_stateListeners[id] = shared;
    try {
        (*shared)(m_state);
    } catch (const std::exception& e) {
        log::warn(ZORNE_REMOTE_LOG, "listener: {}", e.what());
    }
    return [this, id, alive = std::weak_ptr<bool>(m_alive)] {
        if (auto still = alive.lock(); still && *still)
            m_stateListeners.erase(id);
    };
}

std::function<void()> ZorneRemote::onPrompt(PromptListener listener)
{
    uint64_t id = m_nextListener++;
    m_promptListeners[id] = std::make_shared<PromptListener>(std::move(listener));
    return [this, id, alive = std::weak_ptr<bool>(m_alive)] {
        if (auto still = alive.lock(); still && *still)
            m_promptListeners.erase(id);
    };
}

void ZorneRemote::setState(const std::function<void(ZorneRemoteState&)>& change)
{
    change(m_state);
    auto listeners = m_stateListeners; // a listener may unsubscribe while being told
    for (const auto& [id, listener] : listeners) {
        try {
            (*listener)(m_state);
        } catch (const std::exception& e) {
            log::warn(ZORNE_REMOTE_LOG, "listener: {}", e.what());
        }
    }
}

void ZorneRemote::setStatus(std::string status)
{
    setState([&status](ZorneRemoteState& state) { state.status = std::move(status); });
}

// ---- publishing --------------------------------------------------------------

void ZorneRemote::send(const Json& message)
{
    if (!m_peer || !m_peer->channelOpen())
        return;
    for (const std::string& frame : frameMessage(message, "d" + std::to_string(m_nextChunkId++)))
        if (!m_peer->send(frame))
            return; // the rest of a message that failed midway is worthless
}

void ZorneRemote::publishRunState(const Json& runState) { send(typedMessage("run-state", runState)); }
void ZorneRemote::publishMissionProgress(const Json& progress) { send(typedMessage("mission-progress", progress)); }
void ZorneRemote::ackPrompt(std::string_view text) { send(ackMessage(text)); }
void ZorneRemote::notifyError(std::string_view text) { send(errorMessage(text)); }

// ---- start and stop ----------------------------------------------------------

asio::awaitable<void> ZorneRemote::start()
{
    if (m_state.status != "idle" && m_state.status != "error")
        co_return;
    setStatus("starting");
    if (!m_options.native) {
        setState([](ZorneRemoteState& state) {
            state.status = "error";
            state.error = std::string(NO_SHELL_TEXT);
        });
        co_return;
    }
    std::weak_ptr<bool> alive = m_alive;
    auto turns = m_turn;
    auto turn = co_await turns->lock();
    if (alive.expired() || !*alive.lock())
        co_return;
    const uint64_t stops = m_stops;
    Result<Json> started = makeError("start_failed", "The pairing server failed to start.");
    try {
        started = co_await asio::co_spawn(m_options.serverPool,
                                          remote::remote_server_start(*m_options.native, m_options.serverPool),
                                          asio::use_awaitable);
    } catch (const std::exception& e) {
        started = makeError("start_failed", e.what());
    }
    if (alive.expired() || !*alive.lock())
        co_return;
    // A stop asked for meanwhile wins: it turns the server off once this start has ended.
    if (m_stops != stops)
        co_return;
    if (!started) {
        std::string message = started.error().message;
        setState([&message](ZorneRemoteState& state) {
            state.status = "error";
            state.error = message;
        });
        co_return;
    }
    Json server = *started;
    setState([&server](ZorneRemoteState& state) {
        state.status = "awaiting-pair";
        state.server = server;
    });
    connectSignaling(server);
    // The start ends once the desktop is on the relay (or could not get there): a phone that greets
    // before the desktop joined would never be heard.
    boost::system::error_code waited;
    m_joined.expires_after(JOIN_TIMEOUT);
    co_await m_joined.async_wait(asio::redirect_error(asio::use_awaitable, waited));
}

asio::awaitable<void> ZorneRemote::stop()
{
    ++m_stops;
    m_joined.cancel();
    leaveRelay();
    std::weak_ptr<bool> alive = m_alive;
    auto turns = m_turn;
    auto turn = co_await turns->lock();
    if (alive.expired() || !*alive.lock())
        co_return;
    leaveRelay(); // a start that ended while this stop waited may have joined
    if (m_options.native) {
        try {
            co_await asio::co_spawn(m_options.serverPool, remote::remote_server_stop(*m_options.native),
                                    asio::use_awaitable);
        } catch (const std::exception& e) {
            log::warn(ZORNE_REMOTE_LOG, "stopping the remote server failed: {}", e.what());
        }
        if (alive.expired() || !*alive.lock())
            co_return;
    }
    setStatus("idle");
}

asio::awaitable<Json> ZorneRemote::addresses()
{
    if (!m_options.native)
        throw CoreError("no_shell", std::string(NO_SHELL_TEXT));
    Result<Json> listed = co_await asio::co_spawn(m_options.serverPool, remote::remote_server_addresses(*m_options.native),
                                                  asio::use_awaitable);
    if (!listed)
        throw CoreError(listed.error());
    co_return *listed;
}

asio::awaitable<void> ZorneRemote::useAddress(std::string address)
{
    if (!m_options.native)
        throw CoreError("no_shell", std::string(NO_SHELL_TEXT));
    std::weak_ptr<bool> alive = m_alive;
    auto turns = m_turn;
    auto turn = co_await turns->lock();
    Result<Json> chosen = co_await asio::co_spawn(
        m_options.serverPool, remote::remote_server_use_address(*m_options.native, std::move(address)),
        asio::use_awaitable);
    if (!chosen)
        throw CoreError(chosen.error());
    if (alive.expired() || !*alive.lock())
        co_return;
    Json server = *chosen;
    setState([&server](ZorneRemoteState& state) { state.server = server; });
}

bool ZorneRemote::relayJoined() const { return m_socket && m_socket->isOpen(); }

void ZorneRemote::leaveRelay()
{
    dropPeer();
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

void ZorneRemote::serverFailed(const std::string& message)
{
    log::warn(ZORNE_REMOTE_LOG, "{}", message);
    m_joined.cancel();
    leaveRelay();
    setState([&message](ZorneRemoteState& state) {
        state.status = "error";
        state.error = message;
    });
}

// ---- signalling --------------------------------------------------------------

void ZorneRemote::connectSignaling(const Json& server)
{
    if (m_socket)
        m_socket->close();
    SignalingHandlers handlers;
    handlers.onOpen = [this] {
        m_joined.cancel();
        if (m_socket)
            m_socket->send(dumpJson(Json{{"type", "hello"}, {"role", "host"}}));
    };
    handlers.onText = [this](std::string text) { handleSignal(text); };
    handlers.onError = [this](std::string message) {
        m_joined.cancel();
        log::warn(ZORNE_REMOTE_LOG, "signaling socket: {}", message);
        setState([](ZorneRemoteState& state) {
            state.status = "error";
            state.error = std::string(SIGNALING_ERROR_TEXT);
        });
    };
    handlers.onClose = [this] {
        if (pairing())
            setStatus("awaiting-pair");
    };
    m_socket = SignalingSocket::open(m_executor, textOr(server, "ws_url"), std::move(handlers));
}

void ZorneRemote::handleSignal(const std::string& text)
{
    Json message = parseJsonOrDiscarded(text);
    if (!message.is_object())
        return;
    std::string type = textOr(message, "type");
    if (type == "hello" && textOr(message, "role") == "phone")
        beginOffer();
    else if (type == "answer" && m_peer)
        m_peer->setRemoteDescription(objectAt(message, "sdp"));
    else if (type == "ice" && m_peer)
        m_peer->addIceCandidate(objectAt(message, "candidate"));
    else if (type == "peer-left" && pairing())
        armPeerLeftCheck();
}

void ZorneRemote::beginOffer()
{
    // One negotiation at a time: a greeting while the pipeline is still being built is answered with
    // a new one once it plays, however many greetings came meanwhile.
    if (m_peer && !m_peerReady) {
        m_greetingWaits = true;
        setStatus("connecting");
        return;
    }
    dropPeer();
    setStatus("connecting");
    m_joiner = ChunkJoiner();
    m_heard = 0;
    m_phoneAnswers = false;
    m_lastHeard = std::chrono::steady_clock::now();
    uint64_t generation = ++m_generation;

    // The phone asks the same STUN server as the desktop, or none.
    const std::string stunHost = m_options.stunHost ? m_options.stunHost() : "";
    WebRtcPeerEvents events;
    events.onLocalDescription = [this, stunHost](Json description) {
        Json offer{{"type", "offer"}, {"sdp", std::move(description)}};
        if (!stunHost.empty())
            offer["stunHost"] = stunHost;
        if (m_socket)
            m_socket->send(dumpJson(offer));
    };
    events.onIceCandidate = [this](Json candidate) {
        if (m_socket && m_socket->isOpen())
            m_socket->send(dumpJson(Json{{"type", "ice"}, {"candidate", std::move(candidate)}}));
    };
    events.onConnectionState = [this](std::string state) {
        if (state == "connected" && m_state.status == "connecting")
            setStatus("connected");
        else if ((state == "failed" || state == "closed") && pairing())
            phoneGone();
    };
    events.onChannelOpen = [this, generation] {
        if (generation != m_generation)
            return;
        if (m_state.status == "connecting" || m_state.status == "connected")
            setStatus("connected");
        armHeartbeat();
    };
    events.onChannelClose = [this] {
        if (pairing())
            phoneGone();
    };
    events.onChannelMessage = [this](std::string text) { handleChannelMessage(text); };
    events.onError = [](std::string message) { log::warn(ZORNE_REMOTE_LOG, "peer connection: {}", message); };
    events.onReady = [this, generation] {
        if (generation != m_generation)
            return;
        m_peerReady = true;
        if (std::exchange(m_greetingWaits, false))
            beginOffer();
    };
    events.onFailed = [this, generation](std::string message) {
        if (generation != m_generation)
            return;
        m_peer.reset();
        m_greetingWaits = false;
        setState([&message](ZorneRemoteState& state) {
            state.status = "error";
            state.error = message;
        });
    };

    WebRtcPeerOptions options;
    options.role = WebRtcPeerOptions::Role::Offerer;
    options.channelLabel = CHANNEL_LABEL;
    options.stunServer = stunServerUrl(stunHost);
    options.localAddresses = localAddressesOf(m_state.server);
    m_peer = WebRtcPeer::create(m_executor, *m_gstreamer, std::move(options), std::move(events));
}

void ZorneRemote::dropPeer()
{
    ++m_generation;
    m_peerReady = false;
    m_greetingWaits = false;
    if (auto enhancing = std::exchange(m_enhanceInFlight, nullptr))
        enhancing->cancel("The phone's pairing ended.");
    m_heartbeat.cancel();
    m_peerLeft.cancel();
    if (m_peer) {
        m_peer->close();
        m_peer.reset();
    }
}

void ZorneRemote::phoneGone()
{
    dropPeer();
    setStatus("awaiting-pair");
}

// ---- the channel's messages --------------------------------------------------

void ZorneRemote::handleChannelMessage(const std::string& text)
{
    ++m_heard;
    m_lastHeard = std::chrono::steady_clock::now();
    PhoneMessage message = m_joiner.read(text);
    switch (message.kind) {
    case PhoneMessage::Kind::Pong:
        m_phoneAnswers = true;
        return;
    case PhoneMessage::Kind::Partial:
        return;
    case PhoneMessage::Kind::Invalid:
        notifyError(message.error);
        return;
    case PhoneMessage::Kind::SubmitPrompt: {
        auto listeners = m_promptListeners;
        for (const auto& [id, listener] : listeners) {
            try {
                (*listener)(message.prompt);
            } catch (const std::exception& e) {
                log::warn(ZORNE_REMOTE_LOG, "prompt listener: {}", e.what());
            }
        }
        return;
    }
    case PhoneMessage::Kind::EnhancePrompt:
        handleEnhance(std::move(message.prompt));
        return;
    }
}

void ZorneRemote::handleEnhance(std::string prompt)
{
    if (!m_enhance) {
        notifyError(ENHANCE_NOT_WIRED_TEXT);
        return;
    }
    // One request in flight: the phone has failed the older one as superseded, so its model call stops
    // and its answer, or failure, is never sent (it would end the newer request on the phone).
    if (auto older = std::exchange(m_enhanceInFlight, nullptr))
        older->cancel("superseded");
    CancelSignal signal = CancelSource::create();
    m_enhanceInFlight = signal;
    asio::co_spawn(
        m_executor,
        [this, prompt = std::move(prompt), handler = m_enhance, signal,
         alive = std::weak_ptr<bool>(m_alive)]() -> asio::awaitable<void> {
            const auto live = [&alive] {
                auto still = alive.lock();
                return still && *still;
            };
            std::string enhanced;
            std::optional<std::string> failure;
            try {
                // Its turn first: a burst of requests waits here, each newer one superseding the one waiting,
                // so only the last of a burst reaches a model.
                if (!live())
                    co_return;
                if (auto wait = m_enhancePacing.waitAt(EnhancePacing::Clock::now()); wait.count() > 0) {
                    asio::steady_timer turn(co_await asio::this_coro::executor, wait);
                    co_await runCancellable(signal, turn.async_wait(asio::use_awaitable));
                }
                if (signal->cancelled() || !live())
                    co_return;
                failure = m_enhancePacing.refusalAt(EnhancePacing::Clock::now());
                if (!failure) {
                    m_enhancePacing.started(EnhancePacing::Clock::now());
                    auto call = handler(prompt, signal);
                    enhanced = co_await runCancellable(signal, std::move(call));
                }
            } catch (...) {
                std::string message = exceptionMessage(std::current_exception());
                failure = message == "unknown error" || message.empty() ? std::string(ENHANCE_FAILED_TEXT) : message;
            }
            auto still = alive.lock();
            if (!still || !*still || signal->cancelled())
                co_return;
            m_enhanceInFlight.reset();
            if (failure)
                notifyError(*failure);
            else
                send(enhancedMessage(enhanced));
        },
        asio::detached);
}

// ---- a vanished phone ----------------------------------------------------------

void ZorneRemote::armHeartbeat()
{
    uint64_t generation = m_generation;
    m_heartbeat.expires_after(m_options.pingInterval);
    m_heartbeat.async_wait([this, generation, alive = std::weak_ptr<bool>(m_alive)](boost::system::error_code ec) {
        auto still = alive.lock();
        if (ec || !still || !*still || generation != m_generation || !m_peer)
            return;
        if (m_phoneAnswers && std::chrono::steady_clock::now() - m_lastHeard > m_options.silenceLimit) {
            log::info(ZORNE_REMOTE_LOG, "the phone stopped answering; the pairing ends");
            phoneGone();
            return;
        }
        send(pingMessage(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()));
        armHeartbeat();
    });
}

void ZorneRemote::armPeerLeftCheck()
{
    uint64_t generation = m_generation;
    uint64_t heard = m_heard;
    send(pingMessage(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()));
    m_peerLeft.expires_after(m_options.peerLeftGrace);
    m_peerLeft.async_wait([this, generation, heard, alive = std::weak_ptr<bool>(m_alive)](boost::system::error_code ec) {
        auto still = alive.lock();
        if (ec || !still || !*still || generation != m_generation)
            return;
        if (m_heard == heard && pairing()) {
            log::info(ZORNE_REMOTE_LOG, "a relay client left and the phone said nothing since; the pairing ends");
            phoneGone();
        }
    });
}

} // namespace zornes::phone_remote
