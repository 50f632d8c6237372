#pragma once
// A phone for the remote's tests, speaking what the phone's controller page
// speaks: it joins the relay, greets as "phone", answers the desktop's offer
// with a real webrtcbin peer of its own, and keeps every channel message it
// receives (chunked ones joined). Runs on the test's io_context.

#include "core/foundation/json.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/phone_remote/remote_protocol.hpp"
#include "core/phone_remote/signaling_socket.hpp"
#include "core/phone_remote/webrtc_peer.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zornes::phone_remote::testing {

/// Runs the context until `done` holds; false when it did not within the bound.
inline bool runUntil(boost::asio::io_context& context, const std::function<bool()>& done,
                     std::chrono::seconds bound = std::chrono::seconds(30))
{
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        context.run_for(std::chrono::milliseconds(10));
        if (context.stopped())
            context.restart();
    }
    return true;
}

class TestPhone {
public:
    TestPhone(boost::asio::io_context& context, std::string wsUrl) : m_context(context), m_wsUrl(std::move(wsUrl)) {}
    ~TestPhone()
    {
        vanish();
        if (m_peer)
            m_peer->close();
    }

    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    /// Joins the relay and greets.
    void connect()
    {
        SignalingHandlers handlers;
        handlers.onOpen = [this] { m_socket->send(R"({"type":"hello","role":"phone"})"); };
        handlers.onText = [this](std::string text) { handleSignal(text); };
        m_socket = SignalingSocket::open(m_context.get_executor(), m_wsUrl, std::move(handlers));
    }

    /// Sends one channel message as it is.
    bool sendText(const std::string& text) { return m_peer && m_peer->send(text); }
    bool send(const Json& message)
    {
        for (const std::string& frame : frameMessage(message, "p" + std::to_string(m_nextChunk++)))
            if (!sendText(frame))
                return false;
        return true;
    }

    /// Leaves the relay and goes silent on the channel, as a phone whose page was closed.
    void vanish()
    {
        if (m_socket)
            m_socket->close();
        m_socket.reset();
    }

    bool channelOpen() const { return m_open; }
    bool channelClosed() const { return m_closed; }
    const std::vector<Json>& received() const { return m_received; }
    /// The desktop's offers as they came over the relay.
    const std::vector<Json>& offers() const { return m_offers; }
    /// The messages received of one type.
    std::vector<Json> receivedOf(const std::string& type) const
    {
        std::vector<Json> out;
        for (const Json& message : m_received)
            if (textOr(message, "type") == type)
                out.push_back(message);
        return out;
    }

private:
    void handleSignal(const std::string& text)
    {
        Json message = parseJsonOrDiscarded(text);
        std::string type = textOr(message, "type");
        if (type == "offer") {
            m_offers.push_back(message);
            // Each offer brings new keys: it is answered on a new connection, as the phone's page does.
            if (m_peer)
                m_peer->close();
            m_open = m_closed = false;
            buildPeer();
            m_peer->setRemoteDescription(objectAt(message, "sdp"));
        } else if (type == "ice" && m_peer) {
            m_peer->addIceCandidate(objectAt(message, "candidate"));
        }
    }

    void buildPeer()
    {
        WebRtcPeerEvents events;
        events.onLocalDescription = [this](Json description) {
            if (m_socket)
                m_socket->send(dumpJson(Json{{"type", "answer"}, {"sdp", description}}));
        };
        events.onIceCandidate = [this](Json candidate) {
            if (m_socket)
                m_socket->send(dumpJson(Json{{"type", "ice"}, {"candidate", candidate}}));
        };
        events.onChannelOpen = [this] { m_open = true; };
        events.onChannelClose = [this] { m_closed = true; };
        events.onChannelMessage = [this](std::string text) { receive(text); };
        WebRtcPeerOptions options;
        options.role = WebRtcPeerOptions::Role::Answerer;
        options.localAddresses = {"127.0.0.1"};
        m_peer = WebRtcPeer::create(m_context.get_executor(), *m_gstreamer, options, std::move(events));
    }

    void receive(const std::string& text)
    {
        Json message = parseJsonOrDiscarded(text);
        if (textOr(message, "type") != "chunk") {
            m_received.push_back(message);
            return;
        }
        m_chunks += textOr(message, "data");
        if (integerField(message, "index").value_or(0) + 1 == integerField(message, "count").value_or(0)) {
            m_received.push_back(parseJsonOrDiscarded(m_chunks));
            m_chunks.clear();
        }
    }

    boost::asio::io_context& m_context;
    std::string m_wsUrl;
    /// The phone's own pipelines, apart from the desktop's.
    std::shared_ptr<GstWorker> m_gstreamer = std::make_shared<GstWorker>();
    std::shared_ptr<SignalingSocket> m_socket;
    std::shared_ptr<WebRtcPeer> m_peer;
    std::vector<Json> m_received;
    std::vector<Json> m_offers;
    std::string m_chunks;
    uint64_t m_nextChunk = 1;
    bool m_open = false;
    bool m_closed = false;
};

} // namespace zornes::phone_remote::testing
