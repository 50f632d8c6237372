#include "net_server/connection_registry.hpp"

#include "core/foundation/logger.hpp"

#include <vector>

namespace zornes::net_server {

// ---- slot -------------------------------------------------------------------

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept
{
    if (this != &other) {
        release();
        m_registry = std::move(other.m_registry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void ConnectionSlot::leave_server()
{
    if (m_registry)
        m_registry->detach(m_id);
}

void ConnectionSlot::set_waiting(bool waiting)
{
    if (m_registry)
        m_registry->set_waiting(m_id, waiting);
}

void ConnectionSlot::release()
{
    if (auto registry = std::exchange(m_registry, nullptr))
        registry->remove(m_id);
}

// ---- registry ---------------------------------------------------------------

std::pair<Admission, ConnectionSlot> ConnectionRegistry::admit(const boost::asio::ip::address& peer)
{
    std::shared_ptr<StoppableConnection> evicted;
    std::pair<Admission, ConnectionSlot> result;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return {Admission::stopping, ConnectionSlot()};
        const bool peer_full = m_limits.max_per_peer > 0 && m_per_peer[peer] >= m_limits.max_per_peer;
        const bool server_full = m_counted >= m_limits.max_connections;
        if (peer_full || server_full) {
            const Admission cap = server_full ? Admission::server_full : Admission::peer_full;
            note_flood(cap, peer);
            // Those closing to make room still hold descriptors: no more of them than the cap.
            if (m_connections.size() - m_counted < m_limits.max_connections)
                evicted = evict_oldest_waiting(peer_full ? &peer : nullptr);
            if (!evicted) {
                ++m_refused;
                return {cap, ConnectionSlot()};
            }
        }
        uint64_t id = m_next_id++;
        m_connections.emplace(id, Entry{peer, {}});
        ++m_per_peer[peer];
        ++m_counted;
        result = {Admission::admitted, ConnectionSlot(shared_from_this(), id)};
    }
    if (evicted)
        evicted->stop();
    return result;
}

std::shared_ptr<StoppableConnection> ConnectionRegistry::evict_oldest_waiting(const boost::asio::ip::address* peer)
{
    for (auto& [id, entry] : m_connections) {
        if (!entry.waiting || entry.evicted || (peer && entry.peer != *peer))
            continue;
        auto connection = entry.connection.lock();
        if (!connection)
            continue; // not attached yet, or a WebSocket
        entry.evicted = true;
        if (auto count = m_per_peer.find(entry.peer); count != m_per_peer.end() && --count->second == 0)
            m_per_peer.erase(count);
        --m_counted;
        ++m_evicted;
        return connection;
    }
    return nullptr;
}

void ConnectionRegistry::note_flood(Admission cap, const boost::asio::ip::address& peer)
{
    if (m_flooded)
        return;
    m_flooded = true;
    m_flood_peer = cap == Admission::peer_full ? std::optional(peer) : std::nullopt;
    if (cap == Admission::server_full)
        log::warn(m_log_prefix, "{} connections open, the most allowed: closing idle ones for new ones, refusing "
                                "when none is idle", m_limits.max_connections);
    else
        log::warn(m_log_prefix, "{} connections open from {}, the most allowed per address: closing its idle ones "
                                "for new ones, refusing when none is idle", m_limits.max_per_peer, peer.to_string());
}

void ConnectionRegistry::attach(uint64_t id, std::weak_ptr<StoppableConnection> connection)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_connections.find(id); it != m_connections.end())
        it->second.connection = std::move(connection);
}

void ConnectionRegistry::detach(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_connections.find(id); it != m_connections.end())
        it->second.connection.reset();
}

void ConnectionRegistry::set_waiting(uint64_t id, bool waiting)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_connections.find(id); it != m_connections.end())
        it->second.waiting = waiting;
}

void ConnectionRegistry::remove(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    if (!it->second.evicted) {
        auto peer = m_per_peer.find(it->second.peer);
        if (peer != m_per_peer.end() && --peer->second == 0)
            m_per_peer.erase(peer);
        --m_counted;
    }
    m_connections.erase(it);
    if (!m_flooded)
        return;
    // The episode ends once the count that hit its cap is back below half of it.
    auto flood_peer = m_flood_peer ? m_per_peer.find(*m_flood_peer) : m_per_peer.end();
    std::size_t peer_count = flood_peer == m_per_peer.end() ? 0 : flood_peer->second;
    bool calm = m_flood_peer ? peer_count < m_limits.max_per_peer / 2 + 1
                             : m_counted < m_limits.max_connections / 2 + 1;
    if (calm) {
        m_flooded = false;
        log::info(m_log_prefix, "below the cap again; {} idle connections closed and {} refused meanwhile",
                  std::exchange(m_evicted, 0), std::exchange(m_refused, 0));
    }
}

void ConnectionRegistry::stop_all()
{
    std::vector<std::shared_ptr<StoppableConnection>> open;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [id, entry] : m_connections)
            if (auto connection = entry.connection.lock())
                open.push_back(std::move(connection));
    }
    for (auto& connection : open)
        connection->stop();
}

std::size_t ConnectionRegistry::size()
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

} // namespace zornes::net_server
