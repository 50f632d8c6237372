#include "core/phone_remote/webrtc_peer.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <agent.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace zornes::phone_remote {

namespace asio = boost::asio;

namespace {

/// How long a closed channel's reset may take to reach the peer before the pipeline goes.
constexpr std::chrono::milliseconds TEARDOWN_DELAY{500};

void initGstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

const char* connectionStateName(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return "new";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return "connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return "disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return "closed";
    }
    return "new";
}

std::string errorOfReply(const GstStructure* reply)
{
    GError* error = nullptr;
    if (reply && gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        std::string message = error && error->message ? error->message : "negotiation failed";
        if (error)
            g_error_free(error);
        return message;
    }
    return {};
}

} // namespace

// ---- the native side, shared with webrtcbin's threads -------------------------

/// What webrtcbin's callbacks reach. Each callback holds its own reference, so the
/// context outlives every callback in flight, whatever order GStreamer frees them in.
struct CallbackContext {
    asio::any_io_executor executor;
    std::weak_ptr<WebRtcPeer> peer;
    GstElement* webrtc = nullptr;
    std::atomic<bool> closed{false};

    ~CallbackContext()
    {
        if (webrtc)
            gst_object_unref(webrtc);
    }
};
using SharedContext = std::shared_ptr<CallbackContext>;

namespace {

gpointer holdContext(const SharedContext& context) { return new SharedContext(context); }
void releaseContext(gpointer data, GClosure*) { delete static_cast<SharedContext*>(data); }
void releaseContextPlain(gpointer data) { delete static_cast<SharedContext*>(data); }
CallbackContext& contextOf(gpointer data) { return **static_cast<SharedContext*>(data); }

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, const SharedContext& context)
{
    g_signal_connect_data(instance, signal, G_CALLBACK(callback), holdContext(context), releaseContext,
                          GConnectFlags(0));
}

/// Hands `deliver` to the owner's thread, where it runs while the peer is alive and open.
void post(CallbackContext& context, std::function<void(WebRtcPeer&, WebRtcPeerEvents&)> deliver);

} // namespace

/// The pipeline of one peer. Built, closed and destroyed on the GStreamer worker only: stopping it
/// joins webrtcbin's threads.
struct WebRtcPeer::Native {
    GstElement* pipeline = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    SharedContext context;
    /// The worker's count of live pipelines, while this one exists.
    std::shared_ptr<std::atomic<std::size_t>> live;

    ~Native()
    {
        if (channel)
            g_object_unref(channel);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (live)
            --*live;
    }
};

namespace {

// webrtcbin's signals. They run on its threads and only hop.

void onIceCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer data)
{
    Json value{{"candidate", std::string(candidate ? candidate : "")}, {"sdpMLineIndex", mlineIndex}};
    post(contextOf(data), [value](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onIceCandidate)
            events.onIceCandidate(value);
    });
}

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    std::string name = connectionStateName(state);
    post(contextOf(data), [name](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onConnectionState)
            events.onConnectionState(name);
    });
}

void onChannelOpen(GstWebRTCDataChannel*, gpointer data)
{
    post(contextOf(data), [](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onChannelOpen)
            events.onChannelOpen();
    });
}

void onChannelClose(GstWebRTCDataChannel*, gpointer data)
{
    post(contextOf(data), [](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onChannelClose)
            events.onChannelClose();
    });
}

void onChannelMessage(GstWebRTCDataChannel*, gchar* text, gpointer data)
{
    std::string message = text ? text : "";
    post(contextOf(data), [message = std::move(message)](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onChannelMessage)
            events.onChannelMessage(message);
    });
}

void onChannelError(GstWebRTCDataChannel*, GError* error, gpointer data)
{
    std::string message = error && error->message ? error->message : "data channel error";
    post(contextOf(data), [message](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onError)
            events.onError(message);
    });
}

void postError(CallbackContext& context, std::string message)
{
    post(context, [message = std::move(message)](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onError)
            events.onError(message);
    });
}

/// Sets the created offer or answer as the local description and tells the owner.
void onDescriptionCreated(GstPromise* promise, gpointer data)
{
    CallbackContext& context = contextOf(data);
    const GstStructure* reply = gst_promise_get_reply(promise);
    std::string failure = errorOfReply(reply);
    GstWebRTCSessionDescription* description = nullptr;
    if (failure.empty() && reply) {
        if (gst_structure_has_field(reply, "offer"))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        else if (gst_structure_has_field(reply, "answer"))
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
    gst_promise_unref(promise);
    if (!description) {
        postError(context, failure.empty() ? "no session description was created" : failure);
        return;
    }
    gchar* sdp = gst_sdp_message_as_text(description->sdp);
    Json value{{"type", description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer"},
               {"sdp", std::string(sdp ? sdp : "")}};
    g_free(sdp);
    // Told before it is set: setting it starts the gathering, and the remote peer drops candidates
    // that come before the description.
    post(context, [value](WebRtcPeer&, WebRtcPeerEvents& events) {
        if (events.onLocalDescription)
            events.onLocalDescription(value);
    });
    if (!context.closed)
        g_signal_emit_by_name(context.webrtc, "set-local-description", description, nullptr);
    gst_webrtc_session_description_free(description);
}

void createDescription(CallbackContext& context, const SharedContext& shared, const char* action)
{
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, holdContext(shared), releaseContextPlain);
    g_signal_emit_by_name(context.webrtc, action, nullptr, promise);
}

/// The remote offer is set: answer it.
void onRemoteOfferSet(GstPromise* promise, gpointer data)
{
    CallbackContext& context = contextOf(data);
    std::string failure = errorOfReply(gst_promise_get_reply(promise));
    gst_promise_unref(promise);
    if (!failure.empty()) {
        postError(context, failure);
        return;
    }
    if (!context.closed)
        createDescription(context, *static_cast<SharedContext*>(data), "create-answer");
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error && error->message ? error->message : "pipeline error";
        if (error)
            g_error_free(error);
        postError(contextOf(data), text);
    }
    return GST_BUS_DROP;
}

void post(CallbackContext& context, std::function<void(WebRtcPeer&, WebRtcPeerEvents&)> deliver);

} // namespace

// ---- the peer ------------------------------------------------------------------

WebRtcPeer::WebRtcPeer(asio::any_io_executor executor, std::weak_ptr<GstWorker> worker, WebRtcPeerOptions options,
                       WebRtcPeerEvents events)
    : m_executor(std::move(executor)), m_worker(std::move(worker)), m_options(std::move(options)),
      m_events(std::move(events))
{
}

WebRtcPeer::~WebRtcPeer() { close(); }

namespace {

/// Builds and starts the pipeline; the offerer creates its channel and starts the offer. Worker thread.
std::shared_ptr<WebRtcPeer::Native> buildPipeline(const WebRtcPeerOptions& options, const SharedContext& context,
                                                  std::shared_ptr<std::atomic<std::size_t>> live)
{
    initGstreamer();
    auto native = std::make_shared<WebRtcPeer::Native>();
    native->context = context;
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc)
        throw std::runtime_error("WebRTC is not available: GStreamer's webrtcbin is not installed.");
    native->pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(native->pipeline), webrtc);
    ++*live;
    native->live = std::move(live);
    context->webrtc = GST_ELEMENT(gst_object_ref(webrtc));

    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!options.stunServer.empty())
        g_object_set(webrtc, "stun-server", options.stunServer.c_str(), nullptr);

    // The ICE agent: no TCP or UPnP candidates, and host candidates on the named addresses.
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            g_object_set(agent, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
            for (const std::string& address : options.localAddresses) {
                NiceAddress local;
                nice_address_init(&local);
                if (nice_address_set_from_string(&local, address.c_str()))
                    nice_agent_add_local_address(agent, &local);
            }
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }

    connect(webrtc, "on-ice-candidate", onIceCandidate, context);
    connect(webrtc, "notify::connection-state", onConnectionState, context);
    if (options.role == WebRtcPeerOptions::Role::Answerer)
        connect(webrtc, "on-data-channel",
                +[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                    g_object_ref(channel);
                    post(contextOf(data), [channel](WebRtcPeer& peer, WebRtcPeerEvents&) { peer.wireChannel(channel); });
                },
                context);

    GstBus* bus = gst_element_get_bus(native->pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, holdContext(context), releaseContextPlain);
    gst_object_unref(bus);

    if (options.role == WebRtcPeerOptions::Role::Offerer) {
        // The channel is made before the pipeline plays, so the first offer carries its m-line.
        gst_element_set_state(native->pipeline, GST_STATE_READY);
        GstStructure* init = gst_structure_new("init", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc, "create-data-channel", options.channelLabel.c_str(), init, &channel);
        gst_structure_free(init);
        if (!channel)
            throw std::runtime_error("The data channel could not be created.");
        native->channel = channel;
        connect(channel, "on-open", onChannelOpen, context);
        connect(channel, "on-close", onChannelClose, context);
        connect(channel, "on-message-string", onChannelMessage, context);
        connect(channel, "on-error", onChannelError, context);
    }
    if (gst_element_set_state(native->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("The WebRTC pipeline could not start.");
    if (options.role == WebRtcPeerOptions::Role::Offerer)
        createDescription(*context, context, "create-offer");
    return native;
}

/// Closes the channel, gives its reset a moment to reach the peer and ends the pipeline. The worker
/// waits meanwhile, so a pipeline built after this one starts only once this one is gone. Once the
/// worker itself is gone (the remote is shutting down) the pipeline ends here.
void tearDown(const std::weak_ptr<GstWorker>& worker, std::shared_ptr<WebRtcPeer::Native> native)
{
    const auto alive = worker.lock();
    if (!alive) {
        if (native->channel)
            gst_webrtc_data_channel_close(native->channel);
        native.reset();
        return;
    }
    asio::post(alive->executor(), [native = std::move(native)]() mutable {
        if (native->channel)
            gst_webrtc_data_channel_close(native->channel);
        std::this_thread::sleep_for(TEARDOWN_DELAY);
        native.reset();
    });
}

} // namespace

std::shared_ptr<WebRtcPeer> WebRtcPeer::create(asio::any_io_executor executor, GstWorker& worker,
                                               WebRtcPeerOptions options, WebRtcPeerEvents events)
{
    std::shared_ptr<WebRtcPeer> peer(
        new WebRtcPeer(std::move(executor), worker.weak_from_this(), std::move(options), std::move(events)));
    auto context = std::make_shared<CallbackContext>();
    context->executor = peer->m_executor;
    context->peer = peer;
    peer->m_context = context;
    asio::post(worker.executor(), [weak = std::weak_ptr<WebRtcPeer>(peer), options = peer->m_options, context,
                                live = worker.liveCounter(), executor = peer->m_executor, workerHandle = peer->m_worker] {
        if (context->closed)
            return; // closed before its turn: nothing to build
        std::shared_ptr<Native> native;
        std::string failure;
        try {
            native = buildPipeline(options, context, live);
        } catch (const std::exception& e) {
            failure = e.what();
            native.reset();
        }
        asio::post(executor, [weak, native, failure, workerHandle]() mutable {
            auto peer = weak.lock();
            if (!peer || peer->m_closed) {
                if (native)
                    tearDown(workerHandle, std::move(native));
                return;
            }
            if (!native) {
                peer->m_closed = true;
                peer->m_context->closed = true;
                if (peer->m_events.onFailed)
                    peer->m_events.onFailed(failure);
                return;
            }
            peer->m_native = std::move(native);
            auto waiting = std::exchange(peer->m_waiting, {});
            for (auto& step : waiting)
                step();
            if (!peer->m_closed && peer->m_events.onReady)
                peer->m_events.onReady();
        });
    });
    return peer;
}

void WebRtcPeer::wireChannel(void* handle)
{
    auto* channel = static_cast<GstWebRTCDataChannel*>(handle);
    if (m_closed || !m_native || m_native->channel) {
        g_object_unref(channel);
        return;
    }
    m_native->channel = channel;
    connect(channel, "on-open", onChannelOpen, m_native->context);
    connect(channel, "on-close", onChannelClose, m_native->context);
    connect(channel, "on-message-string", onChannelMessage, m_native->context);
    connect(channel, "on-error", onChannelError, m_native->context);
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && m_events.onChannelOpen)
        m_events.onChannelOpen();
}

void WebRtcPeer::setRemoteDescription(const Json& description)
{
    if (m_closed)
        return;
    if (!m_native) {
        m_waiting.push_back([this, description] { setRemoteDescription(description); });
        return;
    }
    std::string type = textOr(description, "type");
    std::string text = textOr(description, "sdp");
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || !sdp) {
        if (m_events.onError)
            m_events.onError("The remote session description could not be read.");
        return;
    }
    bool offer = type == "offer";
    GstWebRTCSessionDescription* remote =
        gst_webrtc_session_description_new(offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    const SharedContext& context = m_native->context;
    GstPromise* promise = offer ? gst_promise_new_with_change_func(onRemoteOfferSet, holdContext(context),
                                                                   releaseContextPlain)
                                : nullptr;
    g_signal_emit_by_name(context->webrtc, "set-remote-description", remote, promise);
    gst_webrtc_session_description_free(remote);
}

void WebRtcPeer::addIceCandidate(const Json& candidate)
{
    if (m_closed)
        return;
    if (!m_native) {
        m_waiting.push_back([this, candidate] { addIceCandidate(candidate); });
        return;
    }
    auto text = textField(candidate, "candidate");
    if (!text || text->empty())
        return; // the end of the remote's candidates
    auto index = integerField(candidate, "sdpMLineIndex").value_or(0);
    if (index < 0)
        return;
    g_signal_emit_by_name(m_native->context->webrtc, "add-ice-candidate", static_cast<guint>(index), text->c_str());
}

bool WebRtcPeer::channelOpen() const
{
    if (m_closed || !m_native || !m_native->channel)
        return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_native->channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

bool WebRtcPeer::send(const std::string& text)
{
    constexpr std::size_t CHANNEL_LIMIT = 64 * 1024;
    if (text.size() > CHANNEL_LIMIT || !channelOpen())
        return false;
    GError* error = nullptr;
    gboolean sent = gst_webrtc_data_channel_send_string_full(m_native->channel, text.c_str(), &error);
    if (error) {
        log::warn("[ZorneRemote]", "data channel send failed: {}", error->message ? error->message : "");
        g_error_free(error);
        return false;
    }
    return sent;
}

void WebRtcPeer::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_waiting.clear();
    if (m_context)
        m_context->closed = true;
    if (m_native)
        tearDown(m_worker, std::move(m_native));
}

namespace {

void post(CallbackContext& context, std::function<void(WebRtcPeer&, WebRtcPeerEvents&)> deliver)
{
    if (context.closed)
        return;
    asio::post(context.executor, [peer = context.peer, deliver = std::move(deliver)] {
        auto alive = peer.lock();
        if (alive && !alive->isClosed())
            deliver(*alive, alive->events());
    });
}

} // namespace

} // namespace zornes::phone_remote
