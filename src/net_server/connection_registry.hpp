#pragma once
// The open connections of one server: it admits a connection only while the
// server is below its caps (in all and per peer address), so that a stop
// reaches every open HTTP connection (event streams included), and so that a
// flood of connections cannot exhaust the process's descriptors. At a cap the
// oldest connection still waiting for a request (idle, or sending its head
// slowly) is closed to make room, so idle connections never keep a fresh
// request out; only when none waits is the newcomer refused. The first
// eviction or refusal of an episode is logged once; the episode ends when the
// count falls back below half the cap. A WebSocket connection leaves the
// server's stop but keeps its place until it closes. The registry owns the
// only mutex of a server; it copies the list under it and calls `stop`
// outside it. Any thread.

#include "net_server/server_limits.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zornes::net_server {

/// A connection that can be asked to finish and close. `stop` is safe from any thread.
class StoppableConnection {
public:
    virtual ~StoppableConnection() = default;
    virtual void stop() = 0;
};

class ConnectionRegistry;

/// One admitted connection's place; destroying it frees the place.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(std::shared_ptr<ConnectionRegistry> registry, uint64_t id)
        : m_registry(std::move(registry)), m_id(id)
    {
    }
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : m_registry(std::move(other.m_registry)), m_id(std::exchange(other.m_id, 0))
    {
    }
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
    ~ConnectionSlot() { release(); }

    explicit operator bool() const { return m_registry != nullptr; }
    uint64_t id() const { return m_id; }
    /// The connection no longer takes part in the server's stop (a WebSocket); it keeps its place.
    void leave_server();
    /// Whether the connection waits for a request head (and may be closed to make room).
    void set_waiting(bool waiting);
    void release();

private:
    std::shared_ptr<ConnectionRegistry> m_registry;
    uint64_t m_id = 0;
};

enum class Admission { admitted, server_full, peer_full, stopping };

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    ConnectionRegistry(ServerLimits limits, std::string log_prefix)
        : m_limits(limits), m_log_prefix(std::move(log_prefix))
    {
    }

    /// A place for a connection from `peer` (closing the oldest waiting one at a cap), or why there is none.
    std::pair<Admission, ConnectionSlot> admit(const boost::asio::ip::address& peer);
    /// Hands the admitted connection to the server's stop.
    void attach(uint64_t id, std::weak_ptr<StoppableConnection> connection);
    /// Marks the server stopping and asks every open HTTP connection to finish.
    void stop_all();
    /// The connections open now, those closing to make room included.
    std::size_t size();
    const ServerLimits& limits() const { return m_limits; }

private:
    friend class ConnectionSlot;

    struct Entry {
        boost::asio::ip::address peer;
        std::weak_ptr<StoppableConnection> connection;
        /// Waiting for a request head.
        bool waiting = true;
        /// Closed to make room: it no longer counts against the caps.
        bool evicted = false;
    };

    void detach(uint64_t id);
    void remove(uint64_t id);
    void set_waiting(uint64_t id, bool waiting);
    /// The oldest waiting connection (of `peer` only, when given), taken out of the counts; under the lock.
    std::shared_ptr<StoppableConnection> evict_oldest_waiting(const boost::asio::ip::address* peer);
    /// Logs the first eviction or refusal of an episode; under the lock.
    void note_flood(Admission cap, const boost::asio::ip::address& peer);

    const ServerLimits m_limits;
    const std::string m_log_prefix;
    std::mutex m_mutex;
    /// By id, so the oldest first.
    std::map<uint64_t, Entry> m_connections;
    /// The connections that count against the cap (not evicted).
    std::size_t m_counted = 0;
    std::map<boost::asio::ip::address, std::size_t> m_per_peer;
    uint64_t m_next_id = 1;
    bool m_stopping = false;
    bool m_flooded = false;
    std::optional<boost::asio::ip::address> m_flood_peer;
    uint64_t m_refused = 0;
    uint64_t m_evicted = 0;
};

} // namespace zornes::net_server
