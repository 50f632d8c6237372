#pragma once
// `WebRtcPeer`: one WebRTC peer connection with one ordered data channel,
// built on GStreamer's webrtcbin. The offerer creates the channel; the
// answerer takes the one its remote peer offers. The pipeline is built and
// torn down on a `GstWorker`, never on the owner's thread: `create` returns at
// once, and a description or candidate given before the pipeline is ready
// waits for it. webrtcbin calls back on its own threads; every event is
// handed to `executor` and is dropped once `close()` has run, so owners see
// events only on their own thread and never after closing. Create, use and
// close it on `executor`'s thread.
//
// Session descriptions travel as {type: "offer" | "answer", sdp: text} and
// candidates as {candidate: text, sdpMLineIndex: number}, the browser's forms.

#include "core/foundation/json.hpp"
#include "core/phone_remote/gst_worker.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::phone_remote {

struct WebRtcPeerEvents {
    /// The pipeline plays (the offerer's offer is being made).
    std::function<void()> onReady;
    /// The pipeline could not be built, with the reason; the peer is closed.
    std::function<void(std::string message)> onFailed;
    /// The local description, once it is set: send it to the remote peer.
    std::function<void(Json description)> onLocalDescription;
    std::function<void(Json candidate)> onIceCandidate;
    /// "new", "connecting", "connected", "disconnected", "failed" or "closed".
    std::function<void(std::string state)> onConnectionState;
    std::function<void()> onChannelOpen;
    std::function<void(std::string text)> onChannelMessage;
    std::function<void()> onChannelClose;
    /// A failure of the pipeline or of a negotiation step, with its message.
    std::function<void(std::string message)> onError;
};

struct WebRtcPeerOptions {
    enum class Role { Offerer, Answerer };
    Role role = Role::Offerer;
    std::string channelLabel;
    /// "stun://host:port", or empty for none.
    std::string stunServer;
    /// Addresses to gather host candidates on; empty: every interface the ICE agent finds
    /// (the ICE agent skips loopback unless it is named here).
    std::vector<std::string> localAddresses;
};

struct CallbackContext;

class WebRtcPeer : public std::enable_shared_from_this<WebRtcPeer> {
public:
    /// Has the pipeline built on `worker` (the offerer's with its channel and its offer); `onReady` or
    /// `onFailed` tells how that went. The worker must outlive the peer's teardown.
    static std::shared_ptr<WebRtcPeer> create(boost::asio::any_io_executor executor, GstWorker& worker,
                                              WebRtcPeerOptions options, WebRtcPeerEvents events);
    ~WebRtcPeer();

    WebRtcPeer(const WebRtcPeer&) = delete;
    WebRtcPeer& operator=(const WebRtcPeer&) = delete;

    /// The remote peer's description; an answerer answers an offer.
    void setRemoteDescription(const Json& description);
    /// Adds one remote candidate; a malformed one is ignored.
    void addIceCandidate(const Json& candidate);
    /// Sends one text message; false when the channel is not open, the text passes the channel's limit,
    /// or the send fails.
    bool send(const std::string& text);
    bool channelOpen() const;
    /// Closes channel and connection; no event is delivered afterwards. Safe to call twice.
    void close();

    // For the callbacks that webrtcbin's events hop through, on the executor.
    struct Native;
    bool isClosed() const { return m_closed; }
    WebRtcPeerEvents& events() { return m_events; }
    /// Takes the channel the remote peer opened (a GstWebRTCDataChannel reference).
    void wireChannel(void* channel);

private:
    WebRtcPeer(boost::asio::any_io_executor executor, std::weak_ptr<GstWorker> worker, WebRtcPeerOptions options,
               WebRtcPeerEvents events);

    boost::asio::any_io_executor m_executor;
    std::weak_ptr<GstWorker> m_worker;
    WebRtcPeerOptions m_options;
    WebRtcPeerEvents m_events;
    /// What webrtcbin's callbacks reach; marked closed with the peer.
    std::shared_ptr<CallbackContext> m_context;
    /// Set once the worker built the pipeline.
    std::shared_ptr<Native> m_native;
    /// Steps given before the pipeline was ready.
    std::vector<std::function<void()>> m_waiting;
    bool m_closed = false;
};

} // namespace zornes::phone_remote
