#pragma once
// `WebRtcPeer`: one WebRTC peer connection with one ordered data channel,
// built on GStreamer's webrtcbin. The offerer creates the channel; the
// answerer takes the one its remote peer offers. webrtcbin calls back on its
// own threads; every event is handed to `executor` and is dropped once
// `close()` has run, so owners see events only on their own thread and never
// after closing. Create, use and close it on `executor`'s thread.
//
// Session descriptions travel as {type: "offer" | "answer", sdp: text} and
// candidates as {candidate: text, sdpMLineIndex: number}, the browser's forms.

#include "core/foundation/json.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::phone_remote {

struct WebRtcPeerEvents {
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

class WebRtcPeer : public std::enable_shared_from_this<WebRtcPeer> {
public:
    /// Builds the pipeline; the offerer creates its channel and starts the offer at once.
    /// Throws std::runtime_error when webrtcbin is not installed.
    static std::shared_ptr<WebRtcPeer> create(boost::asio::any_io_executor executor, WebRtcPeerOptions options,
                                              WebRtcPeerEvents events);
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
    WebRtcPeer(boost::asio::any_io_executor executor, WebRtcPeerOptions options, WebRtcPeerEvents events);
    void start();

    boost::asio::any_io_executor m_executor;
    WebRtcPeerOptions m_options;
    WebRtcPeerEvents m_events;
    std::unique_ptr<Native> m_native;
    bool m_closed = false;
};

/// Whether webrtcbin can be made on this machine.
bool webrtcAvailable();

} // namespace zornes::phone_remote
